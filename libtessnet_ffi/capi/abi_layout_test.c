/* Compiled as C99: the record layouts are part of the interface, so every size and
 * offset the program is built against is pinned here; and the argument checks of the
 * runtime family answer a plain C caller. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tessnet_v2.h"

/* C99 has no _Static_assert: a negative array size fails the compile instead. */
#define GLUE2(a, b) a##b
/* The operands of ## are not macro-expanded, so GLUE2 alone would paste the word __LINE__ itself.
   Going through GLUE first turns it into the number, which gives the checks different names. */
#define GLUE(a, b) GLUE2(a, b)
/* A true condition declares an unused char[1] type, a false one char[-1], which a C compiler must
   reject. The name is built from the line, so two checks on one line would declare the same
   typedef twice, which C99 refuses. */
#define STATIC_CHECK(cond) typedef char GLUE(layout_check_, __LINE__)[(cond) ? 1 : -1]
#define CHECK_SIZE(type, size) STATIC_CHECK(sizeof(type) == (size))
#define CHECK_AT(type, field, offset) STATIC_CHECK(offsetof(type, field) == (offset))

/* Pointer and size_t take 8 bytes each here, so these numbers hold for a 64-bit target; with
   4-byte pointers the size would be 8 and the build would stop. */
CHECK_SIZE(tessnet_v2_string_view_t, 16);
CHECK_AT(tessnet_v2_string_view_t, data, 0);
CHECK_AT(tessnet_v2_string_view_t, size, 8);

CHECK_SIZE(tessnet_v2_bytes_view_t, 16);
CHECK_AT(tessnet_v2_bytes_view_t, data, 0);
CHECK_AT(tessnet_v2_bytes_view_t, size, 8);

/* The two 16-bit versions end at 20, and 4 bytes of padding bring label to 24, the next multiple
   of 8: 16 + 4 + 4 + 16 = 40. */
CHECK_SIZE(tessnet_v2_profile_view_t, 40);
CHECK_AT(tessnet_v2_profile_view_t, id, 0);
CHECK_AT(tessnet_v2_profile_view_t, major, 16);
CHECK_AT(tessnet_v2_profile_view_t, minor, 18);
CHECK_AT(tessnet_v2_profile_view_t, label, 24);

/* Three 16-byte views follow the 8-byte struct_size and end at 56. The 2-byte listen_port leaves 6
   bytes of padding before the pointer at 64, and four 8-byte members end the record at 96. */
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

/* 256 + 64 + 2 = 322 without padding: the widest member needs only 2-byte alignment, and 322 is
   even. */
CHECK_SIZE(tessnet_v2_peer_t, 322);
CHECK_AT(tessnet_v2_peer_t, peer_id, 0);
CHECK_AT(tessnet_v2_peer_t, address, 256);
CHECK_AT(tessnet_v2_peer_t, port, 320);

/* Small members leave gaps before wider ones, so reordering them moves what follows: ttl_ms at 96
   fills 4 of the 8 bytes before source_uid at 104, and target_kind at 136 pushes target_uids to
   144. */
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

/* ---- called from plain C ---- */

static int failures = 0;

/* The do/while (0) makes the macro one statement, so it can stand before an else with its
   semicolon. A failed check is printed and counted and the test goes on, unlike the layout checks,
   which stop the build. */
#define EXPECT(cond)                                                  \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* Gives subscribe a non-null function, so that a refusal in null_handles is down to the runtime
   handle rather than a missing callback. */
static void callback(const tessnet_v2_event_t* event, void* user) {
    (void)event;
    (void)user;
}

/* A null handle never reaches a runtime: each function answers its neutral value. */
static void null_handles(void) {
    const tessnet_v2_string_view_t empty = {NULL, 0};
    const tessnet_v2_target_view_t target = {4, NULL, 0};
    const tessnet_v2_type_ref_view_t type = {{"tessnet.core", 12}, 2, 0, {"m", 1}};
    const tessnet_v2_bytes_view_t payload = {NULL, 0};
    tessnet_v2_runtime_config_t config;
    char buffer[8];
    memset(&config, 0, sizeof config);
    config.struct_size = sizeof config;

    tessnet_v2_runtime_destroy(NULL);
    tessnet_v2_runtime_stop(NULL);
    tessnet_v2_runtime_close_peer(NULL, empty);
    tessnet_v2_runtime_unsubscribe(NULL, 1);
    /* Functions that return a result code answer INVALID_ARGUMENT; those that return a port, an id
       or a flag answer 0, which as a result code would mean OK. */
    EXPECT(tessnet_v2_runtime_start(NULL, &config) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_listening_port(NULL) == 0);
    EXPECT(tessnet_v2_runtime_connect(NULL, empty, 9696, NULL) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_open_session(NULL, empty) == 0);
    EXPECT(tessnet_v2_runtime_bind_lossy_lane(NULL, empty, 1) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_session_has_lossy_lane(NULL, empty, 1) == 0);
    EXPECT(tessnet_v2_runtime_session_endpoint_uid(NULL, empty, 1, buffer, sizeof buffer) ==
           TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_subscribe(NULL, callback, NULL) == 0);
    EXPECT(tessnet_v2_runtime_session_has_profile(NULL, empty, 1, empty, 1) == 0);
    EXPECT(tessnet_v2_runtime_session_supports_profile(NULL, empty, 1, empty, 1, 0) == 0);
    EXPECT(tessnet_v2_runtime_set_entity_uids(NULL, NULL, 0) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_publish(NULL, empty, 1, 6, 1, &target, &type, payload, 0, 0, 1,
                                      empty, NULL) == TESSNET_V2_INVALID_ARGUMENT);
}

/* Varies the four arguments under test and fixes the rest, so a changed answer comes from one of
   those four. The peer id names a peer this test never connects, which gives accepted arguments an
   answer of their own, NOT_FOUND. */
static uint16_t publish_with(tessnet_v2_runtime_t* runtime, uint8_t family, uint8_t qos,
                             uint8_t kind, tessnet_v2_bytes_view_t payload) {
    const tessnet_v2_string_view_t peer = {"tcp://127.0.0.1:1", 17};
    const tessnet_v2_string_view_t empty = {NULL, 0};
    const tessnet_v2_target_view_t target = {kind, NULL, 0};
    const tessnet_v2_type_ref_view_t type = {{"tessnet.core", 12}, 2, 0, {"m", 1}};
    return tessnet_v2_runtime_publish(runtime, peer, 1, family, 1, &target, &type, payload, 0,
                                      5000, qos, empty, NULL);
}

/* The configuration record is size-checked and the publish arguments are checked in order. */
static void argument_checks(void) {
    static const uint8_t bytes[3] = {1, 2, 3};
    const tessnet_v2_bytes_view_t none = {NULL, 0};
    /* No data with a size of 3 is a contradiction; no data with size 0, as in none, is a legal
       empty payload. */
    const tessnet_v2_bytes_view_t dangling = {NULL, 3};
    const tessnet_v2_bytes_view_t some = {bytes, 3};
    tessnet_v2_runtime_config_t config;
    tessnet_v2_runtime_t* runtime = tessnet_v2_runtime_create();
    EXPECT(runtime != NULL);

    memset(&config, 0, sizeof config);
    config.endpoint_uid.data = "gcs-1";
    config.endpoint_uid.size = 5;
    /* 95 is one byte short of the record. The refused start leaves the port at 0 and the handle
       usable, since the same handle starts once the size is 96. */
    config.struct_size = 95;
    EXPECT(tessnet_v2_runtime_start(runtime, &config) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(tessnet_v2_runtime_listening_port(runtime) == 0);
    config.struct_size = 96;
    EXPECT(tessnet_v2_runtime_start(runtime, &config) == TESSNET_V2_OK);
    EXPECT(tessnet_v2_runtime_listening_port(runtime) != 0);

    /* Each call changes one argument of the accepted set 6, 1, 4: family to 0 and 10, QoS to 0 and
       5, target kind to 0 and 5, then the payload. */
    EXPECT(publish_with(runtime, 0, 1, 4, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 10, 1, 4, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 6, 0, 4, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 6, 5, 4, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 6, 1, 0, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 6, 1, 5, none) == TESSNET_V2_INVALID_ARGUMENT);
    EXPECT(publish_with(runtime, 6, 1, 4, dangling) == TESSNET_V2_INVALID_ARGUMENT);
    /* Past the checks, the runtime itself answers: no connection under that peer id. */
    EXPECT(publish_with(runtime, 6, 1, 4, some) == TESSNET_V2_NOT_FOUND);
    EXPECT(publish_with(runtime, 6, 1, 4, none) == TESSNET_V2_NOT_FOUND);

    tessnet_v2_runtime_stop(runtime);
    EXPECT(tessnet_v2_runtime_listening_port(runtime) == 0);
    tessnet_v2_runtime_destroy(runtime);
}

int main(void) {
    /* The literal 2 rather than TESSNET_V2_ABI_VERSION makes a change of the macro fail here. */
    EXPECT(tessnet_v2_abi_version() == 2);
    null_handles();
    argument_checks();
    /* Returning the count itself could hide failures, because a POSIX exit status keeps 8 bits:
       256 would read as 0. */
    return failures == 0 ? 0 : 1;
}
