/*
 * Makes the C types and functions available under one namespace and checks their record layouts
 * while compiling. The using-declarations name the same global entities, so a call through this
 * namespace reaches the C symbol directly, with no wrapper between. The assertions test the header
 * seen by the compiler, not the library loaded at run time; the ABI version function is the call
 * that reports on the latter. The pinned numbers assume 8-byte pointers and sizes, so a 32-bit
 * target does not compile.
 */
#pragma once

// tessnet_sys::v2: the C declarations of libtessnet_ffi that the binding calls. They are
// the library's own header, re-exported here with the record layouts the binding is built
// against pinned, so a header that drifted from them stops the build instead of
// corrupting memory at run time.

#include <cstddef>

#include "tessnet_v2.h"

namespace tessnet_sys::v2 {

using ::tessnet_v2_bytes_view_t;
using ::tessnet_v2_event_callback_t;
using ::tessnet_v2_event_t;
using ::tessnet_v2_message_handle_t;
using ::tessnet_v2_peer_t;
using ::tessnet_v2_profile_view_t;
using ::tessnet_v2_runtime_config_t;
using ::tessnet_v2_runtime_t;
using ::tessnet_v2_string_view_t;
using ::tessnet_v2_target_view_t;
using ::tessnet_v2_type_ref_view_t;

// The sixteen functions the program binds.
using ::tessnet_v2_abi_version;
using ::tessnet_v2_runtime_bind_lossy_lane;
using ::tessnet_v2_runtime_close_peer;
using ::tessnet_v2_runtime_connect;
using ::tessnet_v2_runtime_create;
using ::tessnet_v2_runtime_destroy;
using ::tessnet_v2_runtime_open_session;
using ::tessnet_v2_runtime_publish;
using ::tessnet_v2_runtime_session_endpoint_uid;
using ::tessnet_v2_runtime_session_has_lossy_lane;
using ::tessnet_v2_runtime_session_has_profile;
using ::tessnet_v2_runtime_session_supports_profile;
using ::tessnet_v2_runtime_start;
using ::tessnet_v2_runtime_stop;
using ::tessnet_v2_runtime_subscribe;
using ::tessnet_v2_runtime_unsubscribe;

inline constexpr int kAbiVersion = 2;
// Stated once and checked below against sizeof, so code that uses this constant as the byte count
// of the start configuration covers the whole record.
inline constexpr std::size_t kConfigSize = 96;
inline constexpr std::size_t kEndpointUidBufferSize = 129;  // 128-byte uid and its NUL

// A view is a pointer and a length, 8 bytes each. The larger records embed string views by value,
// so a change here would shift the fields behind them.
static_assert(sizeof(tessnet_v2_string_view_t) == 16);
static_assert(sizeof(tessnet_v2_bytes_view_t) == 16);
static_assert(sizeof(tessnet_v2_profile_view_t) == 40);
// The 16-byte id ends at 16, the two 16-bit version numbers take 16 to 19, and four bytes of
// padding bring the label to the 8-byte boundary at 24. With its 16 bytes the record ends at 40.
static_assert(offsetof(tessnet_v2_profile_view_t, major) == 16);
static_assert(offsetof(tessnet_v2_profile_view_t, minor) == 18);
static_assert(offsetof(tessnet_v2_profile_view_t, label) == 24);
static_assert(sizeof(tessnet_v2_runtime_config_t) == kConfigSize);
// The size alone cannot reveal a reordering: swapping two string views keeps 96 bytes but
// exchanges offsets 8 and 24. That is why the fields are pinned one by one.
static_assert(offsetof(tessnet_v2_runtime_config_t, endpoint_uid) == 8);
static_assert(offsetof(tessnet_v2_runtime_config_t, display_name) == 24);
static_assert(offsetof(tessnet_v2_runtime_config_t, shared_secret) == 40);
static_assert(offsetof(tessnet_v2_runtime_config_t, listen_port) == 56);
static_assert(offsetof(tessnet_v2_runtime_config_t, profiles) == 64);
static_assert(offsetof(tessnet_v2_runtime_config_t, profile_count) == 72);
// The second list repeats the pointer and count pair of the first, 16 bytes further on; its count
// ends at 96, the size of the record.
static_assert(offsetof(tessnet_v2_runtime_config_t, secondary_profiles) == 80);
static_assert(offsetof(tessnet_v2_runtime_config_t, secondary_profile_count) == 88);
static_assert(sizeof(tessnet_v2_target_view_t) == 24);
static_assert(offsetof(tessnet_v2_target_view_t, uids) == 8);
static_assert(offsetof(tessnet_v2_target_view_t, uid_count) == 16);
static_assert(sizeof(tessnet_v2_type_ref_view_t) == 40);
static_assert(offsetof(tessnet_v2_type_ref_view_t, major) == 16);
static_assert(offsetof(tessnet_v2_type_ref_view_t, minor) == 18);
static_assert(offsetof(tessnet_v2_type_ref_view_t, name) == 24);
static_assert(sizeof(tessnet_v2_message_handle_t) == 24);
// The peer record holds its text inline instead of through views: 256 bytes before the address, 64
// for the address and 2 for the port. 322 is not a multiple of 4, so the record has no member
// aligned to more than two bytes and no tail padding.
static_assert(sizeof(tessnet_v2_peer_t) == 322);
static_assert(offsetof(tessnet_v2_peer_t, address) == 256);
static_assert(offsetof(tessnet_v2_peer_t, port) == 320);
// The last field starts at 208 and takes 8 bytes, which gives 216; a field appended to the event
// would change this size even if the offsets below still held.
static_assert(sizeof(tessnet_v2_event_t) == 216);
static_assert(offsetof(tessnet_v2_event_t, peer_id) == 8);
static_assert(offsetof(tessnet_v2_event_t, link_up) == 24);
static_assert(offsetof(tessnet_v2_event_t, error_code) == 26);
static_assert(offsetof(tessnet_v2_event_t, error_text) == 32);
static_assert(offsetof(tessnet_v2_event_t, session_state) == 48);
static_assert(offsetof(tessnet_v2_event_t, session_auth_verified) == 49);
static_assert(offsetof(tessnet_v2_event_t, session_id) == 56);
static_assert(offsetof(tessnet_v2_event_t, family) == 64);
static_assert(offsetof(tessnet_v2_event_t, operation) == 65);
static_assert(offsetof(tessnet_v2_event_t, qos) == 66);
static_assert(offsetof(tessnet_v2_event_t, message_id) == 72);
static_assert(offsetof(tessnet_v2_event_t, correlation_id) == 80);
static_assert(offsetof(tessnet_v2_event_t, timestamp_ms) == 88);
static_assert(offsetof(tessnet_v2_event_t, ttl_ms) == 96);
static_assert(offsetof(tessnet_v2_event_t, source_uid) == 104);
static_assert(offsetof(tessnet_v2_event_t, channel) == 120);
static_assert(offsetof(tessnet_v2_event_t, target_kind) == 136);
static_assert(offsetof(tessnet_v2_event_t, target_uids) == 144);
static_assert(offsetof(tessnet_v2_event_t, target_uid_count) == 152);
static_assert(offsetof(tessnet_v2_event_t, type_ns) == 160);
static_assert(offsetof(tessnet_v2_event_t, type_major) == 176);
static_assert(offsetof(tessnet_v2_event_t, type_minor) == 178);
static_assert(offsetof(tessnet_v2_event_t, type_name) == 184);
static_assert(offsetof(tessnet_v2_event_t, payload) == 200);
static_assert(offsetof(tessnet_v2_event_t, payload_size) == 208);

}  // namespace tessnet_sys::v2
