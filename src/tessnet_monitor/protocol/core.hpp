#pragma once

// The program's codecs of the protocol's core payloads, byte for byte the library's
// formats. Decoders return nothing for a malformed payload, never a partial record, and
// accept any valid UTF-8 in texts and uids (identifier rules are the callers' business).
// Every decoder requires the payload to end right after its last field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/protocol/codec.hpp"

namespace tessnet_monitor::protocol {

using tessnet::v2::TypeRef;

struct EntityDescriptor {
    std::string entity_uid;
    std::string agent_type;
    std::string display_name;
    std::string hardware_id;
    TextMap attributes;
    std::vector<std::string> capabilities;
    std::uint8_t availability = 0;  // 1 online, 2 degraded, 3 offline, else unknown

    friend bool operator==(const EntityDescriptor&, const EntityDescriptor&) = default;
};

struct EntityDirectory {
    std::string endpoint_uid;
    std::string revision;
    std::vector<EntityDescriptor> entities;

    friend bool operator==(const EntityDirectory&, const EntityDirectory&) = default;
};

struct StreamDescriptor {
    std::string stream_uid;
    TypeRef type_ref;
    std::string encoding;  // a media type
    TextMap metadata;

    friend bool operator==(const StreamDescriptor&, const StreamDescriptor&) = default;
};

struct StreamCatalog {
    std::string revision;
    std::vector<StreamDescriptor> streams;

    friend bool operator==(const StreamCatalog&, const StreamCatalog&) = default;
};

struct StreamSample {
    std::string stream_uid;
    std::string encoding;
    TextMap metadata;
    std::uint64_t sequence = 0;
    std::uint64_t timestamp_ns = 0;
    Bytes data;

    friend bool operator==(const StreamSample&, const StreamSample&) = default;
};

struct StreamSubscriptionStatus {
    bool accepted = false;
    bool subscribed = false;
    std::string stream_uid;
    float max_rate_hz = 0;  // finite
    std::uint32_t max_payload_bytes = 0;
    std::string message;

    friend bool operator==(const StreamSubscriptionStatus&, const StreamSubscriptionStatus&) = default;
};

struct AttachmentResponse {
    bool accepted = false;
    std::string revision;  // the endpoint's entity-directory revision
    std::vector<std::string> entity_uids;
    std::string message;  // the refusal text when not accepted

    friend bool operator==(const AttachmentResponse&, const AttachmentResponse&) = default;
};

struct ActionUpdate {
    std::uint8_t state = 1;  // 1 to 7
    std::uint16_t code = 0;
    std::uint8_t progress = 0;  // percent, 0 to 100
    std::string detail;

    friend bool operator==(const ActionUpdate&, const ActionUpdate&) = default;
};

// The data of a sample on an endpoint's host-system stream.
struct HostSystemSample {
    std::uint64_t source_stamp_ns = 0;
    float cpu_percent = 0;     // 0 to 100
    float memory_percent = 0;  // 0 to 100
    std::uint32_t sample_period_ms = 0;
    std::string component_kind;
    std::vector<std::string> active_components;  // at most 512

    friend bool operator==(const HostSystemSample&, const HostSystemSample&) = default;
};

inline constexpr std::size_t kMaxActiveComponents = 512;

std::optional<EntityDirectory> decode_directory(ByteSpan payload);
std::optional<StreamCatalog> decode_stream_catalog(ByteSpan payload);
std::optional<StreamSample> decode_stream_sample(ByteSpan payload);
// The stream uid a sample begins with, read alone (the rest is neither read nor checked).
std::optional<std::string> stream_sample_uid(ByteSpan payload);
std::optional<StreamSubscriptionStatus> decode_stream_subscription_status(ByteSpan payload);
std::optional<AttachmentResponse> decode_attachment_response(ByteSpan payload);
std::optional<ActionUpdate> decode_action_update(ByteSpan payload);
std::optional<HostSystemSample> decode_host_system(ByteSpan payload);

// `revision` is that of the connection's last applied entity directory.
Encoded encode_attachment_request(std::string_view revision,
                                  const std::vector<std::string>& entity_uids);
// Subscribe or unsubscribe is the envelope's operation, not part of the payload.
Encoded encode_stream_subscription(std::string_view stream_uid, float max_rate_hz,
                                   std::uint32_t max_payload_bytes);

// Namespace "tessnet.core", major 2, minor 0.
TypeRef core_type(std::string_view name);
// Namespace text, major u16, minor u16, name text.
bool read_type(Reader& reader, TypeRef& out);

// The other direction of the same payloads, for test peers and simulated vehicles.
struct AttachmentRequest {
    std::string revision;
    std::vector<std::string> entity_uids;

    friend bool operator==(const AttachmentRequest&, const AttachmentRequest&) = default;
};

struct StreamSubscription {
    std::string stream_uid;
    float max_rate_hz = 0;
    std::uint32_t max_payload_bytes = 0;

    friend bool operator==(const StreamSubscription&, const StreamSubscription&) = default;
};

Encoded encode_directory(const EntityDirectory& directory);
Encoded encode_stream_catalog(const StreamCatalog& catalog);
Encoded encode_stream_sample(const StreamSample& sample);
Encoded encode_stream_subscription_status(const StreamSubscriptionStatus& status);
Encoded encode_attachment_response(const AttachmentResponse& response);
Encoded encode_action_update(const ActionUpdate& update);
Encoded encode_host_system(const HostSystemSample& sample);
std::optional<AttachmentRequest> decode_attachment_request(ByteSpan payload);
std::optional<StreamSubscription> decode_stream_subscription(ByteSpan payload);
void write_type(Writer& writer, const TypeRef& type_ref);

}  // namespace tessnet_monitor::protocol
