/* The C interface of libtessnet_ffi, TessNet protocol version 2.
 *
 * Ownership: the caller owns every record it passes in; the library reads it only during
 * the call. Views handed to callbacks are borrowed and valid only until the callback
 * returns. Heap objects the library returns are freed by the matching _destroy function.
 * Texts are byte strings with explicit sizes; no terminating zero is read. */
#ifndef TESSNET_V2_H
#define TESSNET_V2_H

#include <stddef.h>
#include <stdint.h>

#if defined(TESSNET_V2_BUILDING)
#define TESSNET_V2_API __attribute__((visibility("default")))
#else
#define TESSNET_V2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (uint16_t). */
enum {
    TESSNET_V2_OK = 0,
    TESSNET_V2_INVALID_ARGUMENT = 1,
    TESSNET_V2_ENCODE_ERROR = 2,
    TESSNET_V2_DECODE_ERROR = 3,
    TESSNET_V2_CHECKSUM_MISMATCH = 4,
    TESSNET_V2_INVALID_HEADER = 5,
    TESSNET_V2_PROTOCOL_MISMATCH = 6,
    TESSNET_V2_TIMEOUT = 7,
    TESSNET_V2_UNAUTHORIZED = 8,
    TESSNET_V2_REJECTED = 9,
    TESSNET_V2_NOT_FOUND = 10,
    TESSNET_V2_CONFLICT = 11,
    TESSNET_V2_UNSUPPORTED = 12,
    TESSNET_V2_INTERNAL = 13
};

/* Event kinds of tessnet_v2_event_t. */
enum {
    TESSNET_V2_EVENT_MESSAGE = 1,
    TESSNET_V2_EVENT_PEER_LINK = 2,
    TESSNET_V2_EVENT_SESSION = 3,
    TESSNET_V2_EVENT_ERROR = 4
};

typedef struct tessnet_v2_string_view {
    const char* data;
    size_t size;
} tessnet_v2_string_view_t;

typedef struct tessnet_v2_bytes_view {
    const uint8_t* data;
    size_t size;
} tessnet_v2_bytes_view_t;

typedef struct tessnet_v2_profile_view {
    tessnet_v2_string_view_t id;
    uint16_t major;
    uint16_t minor;
    tessnet_v2_string_view_t label;
} tessnet_v2_profile_view_t;

/* struct_size must be at least 96, the size of this record. */
typedef struct tessnet_v2_runtime_config {
    uint64_t struct_size;
    tessnet_v2_string_view_t endpoint_uid;
    tessnet_v2_string_view_t display_name;
    tessnet_v2_string_view_t shared_secret;
    uint16_t listen_port;
    const tessnet_v2_profile_view_t* profiles;
    size_t profile_count;
    const tessnet_v2_profile_view_t* secondary_profiles;
    size_t secondary_profile_count;
} tessnet_v2_runtime_config_t;

typedef struct tessnet_v2_target_view {
    uint8_t kind; /* 1 endpoint, 2 entity, 3 group, 4 broadcast */
    const tessnet_v2_string_view_t* uids;
    size_t uid_count;
} tessnet_v2_target_view_t;

typedef struct tessnet_v2_type_ref_view {
    tessnet_v2_string_view_t ns;
    uint16_t major;
    uint16_t minor;
    tessnet_v2_string_view_t name;
} tessnet_v2_type_ref_view_t;

typedef struct tessnet_v2_message_handle {
    uint64_t session_id;
    uint64_t message_id;
    uint64_t correlation_id;
} tessnet_v2_message_handle_t;

typedef struct tessnet_v2_peer {
    char peer_id[256];
    char address[64];
    uint16_t port;
} tessnet_v2_peer_t;

/* A borrowed view of one runtime event; every pointer is valid only during the callback. */
typedef struct tessnet_v2_event {
    uint8_t kind;
    tessnet_v2_string_view_t peer_id;
    uint8_t link_up;
    uint16_t error_code;
    tessnet_v2_string_view_t error_text;
    uint8_t session_state;
    uint8_t session_auth_verified;
    uint64_t session_id;
    uint8_t family;
    uint8_t operation;
    uint8_t qos;
    uint64_t message_id;
    uint64_t correlation_id;
    uint64_t timestamp_ms;
    uint32_t ttl_ms;
    tessnet_v2_string_view_t source_uid;
    tessnet_v2_string_view_t channel;
    uint8_t target_kind;
    const tessnet_v2_string_view_t* target_uids;
    size_t target_uid_count;
    tessnet_v2_string_view_t type_ns;
    uint16_t type_major;
    uint16_t type_minor;
    tessnet_v2_string_view_t type_name;
    const uint8_t* payload;
    size_t payload_size;
} tessnet_v2_event_t;

typedef void (*tessnet_v2_event_callback_t)(const tessnet_v2_event_t* event, void* user);

typedef struct tessnet_v2_runtime tessnet_v2_runtime_t;

/* The version of this interface, which the shared library's SONAME carries too
 * (libtessnet_ffi.so.2). */
#define TESSNET_V2_ABI_VERSION 2
TESSNET_V2_API int32_t tessnet_v2_abi_version(void);

/* ---- runtime family ---- */

/* Handles: create, then start/stop any number of times, then destroy (which stops). */
TESSNET_V2_API tessnet_v2_runtime_t* tessnet_v2_runtime_create(void);
TESSNET_V2_API void tessnet_v2_runtime_destroy(tessnet_v2_runtime_t* runtime);
TESSNET_V2_API uint16_t tessnet_v2_runtime_start(tessnet_v2_runtime_t* runtime,
                                                 const tessnet_v2_runtime_config_t* config);
TESSNET_V2_API void tessnet_v2_runtime_stop(tessnet_v2_runtime_t* runtime);
TESSNET_V2_API uint16_t tessnet_v2_runtime_listening_port(const tessnet_v2_runtime_t* runtime);

/* Peers and sessions. */
TESSNET_V2_API uint16_t tessnet_v2_runtime_connect(tessnet_v2_runtime_t* runtime,
                                                   tessnet_v2_string_view_t host, uint16_t port,
                                                   tessnet_v2_peer_t* out);
TESSNET_V2_API void tessnet_v2_runtime_close_peer(tessnet_v2_runtime_t* runtime,
                                                  tessnet_v2_string_view_t peer_id);
TESSNET_V2_API uint64_t tessnet_v2_runtime_open_session(tessnet_v2_runtime_t* runtime,
                                                        tessnet_v2_string_view_t peer_id);
TESSNET_V2_API uint16_t tessnet_v2_runtime_bind_lossy_lane(tessnet_v2_runtime_t* runtime,
                                                           tessnet_v2_string_view_t peer_id,
                                                           uint64_t session_id);
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_has_lossy_lane(tessnet_v2_runtime_t* runtime,
                                                                 tessnet_v2_string_view_t peer_id,
                                                                 uint64_t session_id);
TESSNET_V2_API uint16_t tessnet_v2_runtime_session_endpoint_uid(tessnet_v2_runtime_t* runtime,
                                                                tessnet_v2_string_view_t peer_id,
                                                                uint64_t session_id, char* buffer,
                                                                size_t capacity);
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_has_profile(tessnet_v2_runtime_t* runtime,
                                                              tessnet_v2_string_view_t peer_id,
                                                              uint64_t session_id,
                                                              tessnet_v2_string_view_t profile_id,
                                                              uint16_t major);
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_supports_profile(
    tessnet_v2_runtime_t* runtime, tessnet_v2_string_view_t peer_id, uint64_t session_id,
    tessnet_v2_string_view_t profile_id, uint16_t major, uint16_t minimum_minor);

/* Events: callbacks run on the runtime's threads with a view borrowed for the call. */
TESSNET_V2_API uint64_t tessnet_v2_runtime_subscribe(tessnet_v2_runtime_t* runtime,
                                                     tessnet_v2_event_callback_t callback,
                                                     void* user);
/* Called outside every callback, unsubscribe returns once no call of the subscription is
 * running, so its user pointer's target may be freed. Called from inside a callback (of any
 * subscription, on any runtime) it never waits, which makes it impossible for two callbacks
 * that unsubscribe each other to block: no call starts after it returns, but one already
 * running on another thread may still be finishing. */
TESSNET_V2_API void tessnet_v2_runtime_unsubscribe(tessnet_v2_runtime_t* runtime,
                                                   uint64_t subscription_id);

TESSNET_V2_API uint16_t tessnet_v2_runtime_set_entity_uids(tessnet_v2_runtime_t* runtime,
                                                           const tessnet_v2_string_view_t* uids,
                                                           size_t count);

TESSNET_V2_API uint16_t tessnet_v2_runtime_publish(
    tessnet_v2_runtime_t* runtime, tessnet_v2_string_view_t peer_id, uint64_t session_id,
    uint8_t family, uint8_t operation, const tessnet_v2_target_view_t* target,
    const tessnet_v2_type_ref_view_t* type, tessnet_v2_bytes_view_t payload,
    uint64_t correlation_id, uint32_t ttl_ms, uint8_t qos, tessnet_v2_string_view_t channel,
    tessnet_v2_message_handle_t* out);

/* ---- discovery family ---- */

/* Discovery datagrams without a runtime: write a query into a caller buffer, decode a
 * reply into a heap handle, read the handle, destroy it. Every view an accessor returns
 * points into the handle and lives until tessnet_v2_discovery_advertisement_destroy; sizes
 * are exact and no terminating zero follows. A key view with null data is the empty key.
 * A decoded reply is an address hint only: trust comes from the session hand-shake. */

typedef struct tessnet_v2_discovery_advertisement tessnet_v2_discovery_advertisement_t;

typedef struct tessnet_v2_discovery_attribute_view {
    tessnet_v2_string_view_t key;
    tessnet_v2_string_view_t value;
} tessnet_v2_discovery_attribute_view_t;

typedef struct tessnet_v2_discovery_entity_view {
    tessnet_v2_string_view_t entity_uid;
    tessnet_v2_string_view_t agent_type;
    tessnet_v2_string_view_t display_name;
    uint8_t entity_kind;
    uint32_t agent_id; /* 0 in replies of version 2 */
} tessnet_v2_discovery_entity_view_t;

/* Always stores the needed length (22, or 0 when the query is refused with 2) before it
 * looks at the buffer: 1 for a null length pointer or a null or too small buffer. */
TESSNET_V2_API uint16_t tessnet_v2_discovery_encode_query(uint64_t query_id, uint16_t parameter,
                                                          uint8_t version,
                                                          tessnet_v2_string_view_t key,
                                                          uint8_t* buffer, size_t capacity,
                                                          size_t* out_length);

/* Null for any datagram that fails a check; the caller destroys a non-null result once. */
TESSNET_V2_API tessnet_v2_discovery_advertisement_t* tessnet_v2_discovery_decode_reply(
    tessnet_v2_bytes_view_t datagram, tessnet_v2_string_view_t key, uint64_t expected_query_id);
TESSNET_V2_API void tessnet_v2_discovery_advertisement_destroy(
    tessnet_v2_discovery_advertisement_t* advertisement);

/* Accessors: a null handle or an index out of range gives 0 or the null view, and the
 * _at functions with an out record return 0 and leave it untouched. Attributes are in
 * ascending byte order of their keys. */
TESSNET_V2_API tessnet_v2_string_view_t
tessnet_v2_discovery_endpoint_uid(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API tessnet_v2_string_view_t
tessnet_v2_discovery_display_name(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint16_t
tessnet_v2_discovery_tcp_port(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint64_t
tessnet_v2_discovery_started_at_ms(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint64_t
tessnet_v2_discovery_sequence(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API size_t
tessnet_v2_discovery_capability_count(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API tessnet_v2_string_view_t tessnet_v2_discovery_capability_at(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t index);
TESSNET_V2_API size_t
tessnet_v2_discovery_profile_count(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint8_t tessnet_v2_discovery_profile_at(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t index,
    tessnet_v2_profile_view_t* out);
TESSNET_V2_API size_t
tessnet_v2_discovery_attribute_count(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint8_t tessnet_v2_discovery_attribute_at(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t index,
    tessnet_v2_discovery_attribute_view_t* out);
TESSNET_V2_API size_t
tessnet_v2_discovery_entity_count(const tessnet_v2_discovery_advertisement_t* advertisement);
TESSNET_V2_API uint8_t tessnet_v2_discovery_entity_at(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t index,
    tessnet_v2_discovery_entity_view_t* out);
TESSNET_V2_API size_t tessnet_v2_discovery_entity_attribute_count(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t entity_index);
TESSNET_V2_API uint8_t tessnet_v2_discovery_entity_attribute_at(
    const tessnet_v2_discovery_advertisement_t* advertisement, size_t entity_index,
    size_t attribute_index, tessnet_v2_discovery_attribute_view_t* out);

#ifdef __cplusplus
}
#endif

#endif /* TESSNET_V2_H */
