/* Compiled as C99: the record layouts are part of the interface, so every size and
 * offset the program is built against is pinned here. */
#include <stddef.h>

#include "tessnet_v2.h"

/* C99 has no _Static_assert: a negative array size fails the compile instead. */
#define GLUE2(a, b) a##b
#define GLUE(a, b) GLUE2(a, b)
#define STATIC_CHECK(cond) typedef char GLUE(layout_check_, __LINE__)[(cond) ? 1 : -1]
#define CHECK_SIZE(type, size) STATIC_CHECK(sizeof(type) == (size))
#define CHECK_AT(type, field, offset) STATIC_CHECK(offsetof(type, field) == (offset))

CHECK_SIZE(tessnet_v2_string_view_t, 16);
CHECK_AT(tessnet_v2_string_view_t, data, 0);
CHECK_AT(tessnet_v2_string_view_t, size, 8);

CHECK_SIZE(tessnet_v2_bytes_view_t, 16);
CHECK_AT(tessnet_v2_bytes_view_t, data, 0);
CHECK_AT(tessnet_v2_bytes_view_t, size, 8);

CHECK_SIZE(tessnet_v2_profile_view_t, 40);
CHECK_AT(tessnet_v2_profile_view_t, id, 0);
CHECK_AT(tessnet_v2_profile_view_t, major, 16);
CHECK_AT(tessnet_v2_profile_view_t, minor, 18);
CHECK_AT(tessnet_v2_profile_view_t, label, 24);

CHECK_SIZE(tessnet_v2_runtime_config_t, 96);
CHECK_AT(tessnet_v2_runtime_config_t, struct_size, 0);
CHECK_AT(tessnet_v2_runtime_config_t, endpoint_uid, 8);
CHECK_AT(tessnet_v2_runtime_config_t, display_name, 24);
CHECK_AT(tessnet_v2_runtime_config_t, shared_secret, 40);
CHECK_AT(tessnet_v2_runtime_config_t, listen_port, 56);
CHECK_AT(tessnet_v2_runtime_config_t, profiles, 64);
CHECK_AT(tessnet_v2_runtime_config_t, profile_count, 72);
CHECK_AT(tessnet_v2_runtime_config_t, secondary_profiles, 80);
CHECK_AT(tessnet_v2_runtime_config_t, secondary_profile_count, 88);

CHECK_SIZE(tessnet_v2_target_view_t, 24);
CHECK_AT(tessnet_v2_target_view_t, kind, 0);
CHECK_AT(tessnet_v2_target_view_t, uids, 8);
CHECK_AT(tessnet_v2_target_view_t, uid_count, 16);

CHECK_SIZE(tessnet_v2_type_ref_view_t, 40);
CHECK_AT(tessnet_v2_type_ref_view_t, ns, 0);
CHECK_AT(tessnet_v2_type_ref_view_t, major, 16);
CHECK_AT(tessnet_v2_type_ref_view_t, minor, 18);
CHECK_AT(tessnet_v2_type_ref_view_t, name, 24);

CHECK_SIZE(tessnet_v2_message_handle_t, 24);
CHECK_AT(tessnet_v2_message_handle_t, session_id, 0);
CHECK_AT(tessnet_v2_message_handle_t, message_id, 8);
CHECK_AT(tessnet_v2_message_handle_t, correlation_id, 16);

CHECK_SIZE(tessnet_v2_peer_t, 322);
CHECK_AT(tessnet_v2_peer_t, peer_id, 0);
CHECK_AT(tessnet_v2_peer_t, address, 256);
CHECK_AT(tessnet_v2_peer_t, port, 320);

CHECK_SIZE(tessnet_v2_event_t, 216);
CHECK_AT(tessnet_v2_event_t, kind, 0);
CHECK_AT(tessnet_v2_event_t, peer_id, 8);
CHECK_AT(tessnet_v2_event_t, link_up, 24);
CHECK_AT(tessnet_v2_event_t, error_code, 26);
CHECK_AT(tessnet_v2_event_t, error_text, 32);
CHECK_AT(tessnet_v2_event_t, session_state, 48);
CHECK_AT(tessnet_v2_event_t, session_auth_verified, 49);
CHECK_AT(tessnet_v2_event_t, session_id, 56);
CHECK_AT(tessnet_v2_event_t, family, 64);
CHECK_AT(tessnet_v2_event_t, operation, 65);
CHECK_AT(tessnet_v2_event_t, qos, 66);
CHECK_AT(tessnet_v2_event_t, message_id, 72);
CHECK_AT(tessnet_v2_event_t, correlation_id, 80);
CHECK_AT(tessnet_v2_event_t, timestamp_ms, 88);
CHECK_AT(tessnet_v2_event_t, ttl_ms, 96);
CHECK_AT(tessnet_v2_event_t, source_uid, 104);
CHECK_AT(tessnet_v2_event_t, channel, 120);
CHECK_AT(tessnet_v2_event_t, target_kind, 136);
CHECK_AT(tessnet_v2_event_t, target_uids, 144);
CHECK_AT(tessnet_v2_event_t, target_uid_count, 152);
CHECK_AT(tessnet_v2_event_t, type_ns, 160);
CHECK_AT(tessnet_v2_event_t, type_major, 176);
CHECK_AT(tessnet_v2_event_t, type_minor, 178);
CHECK_AT(tessnet_v2_event_t, type_name, 184);
CHECK_AT(tessnet_v2_event_t, payload, 200);
CHECK_AT(tessnet_v2_event_t, payload_size, 208);

CHECK_SIZE(tessnet_v2_discovery_attribute_view_t, 32);
CHECK_AT(tessnet_v2_discovery_attribute_view_t, key, 0);
CHECK_AT(tessnet_v2_discovery_attribute_view_t, value, 16);

CHECK_SIZE(tessnet_v2_discovery_entity_view_t, 56);
CHECK_AT(tessnet_v2_discovery_entity_view_t, entity_uid, 0);
CHECK_AT(tessnet_v2_discovery_entity_view_t, agent_type, 16);
CHECK_AT(tessnet_v2_discovery_entity_view_t, display_name, 32);
CHECK_AT(tessnet_v2_discovery_entity_view_t, entity_kind, 48);
CHECK_AT(tessnet_v2_discovery_entity_view_t, agent_id, 52);

/* The version function links and answers from plain C. */
int main(void) { return tessnet_v2_abi_version() == 2 ? 0 : 1; }
