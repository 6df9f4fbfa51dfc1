#pragma once

// The stream catalog an endpoint publishes, the subscription request for one stream, its
// reply, and one sample. The runtime carries these as opaque payloads; the program and the
// vehicles read and write them in exactly these formats.

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/identifiers.hpp"
#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

struct StreamDescriptor {
    std::string stream_uid;
    TypeRef type;
    std::string encoding;
    TextMap metadata;

    friend bool operator==(const StreamDescriptor&, const StreamDescriptor&) = default;
};

struct StreamCatalog {
    std::string revision;
    std::vector<StreamDescriptor> streams;

    friend bool operator==(const StreamCatalog&, const StreamCatalog&) = default;
};

// Subscribe and unsubscribe share this payload; the envelope's operation tells them apart.
struct StreamSubscription {
    std::string stream_uid;
    float max_rate_hz = 0.0f;
    std::uint32_t max_payload_bytes = 0;

    friend bool operator==(const StreamSubscription&, const StreamSubscription&) = default;
};

struct StreamSubscriptionStatus {
    bool success = false;
    bool subscribed = false;
    std::string stream_uid;
    float max_rate_hz = 0.0f;
    std::uint32_t max_payload_bytes = 0;
    std::string message;

    friend bool operator==(const StreamSubscriptionStatus&,
                           const StreamSubscriptionStatus&) = default;
};

struct StreamSample {
    std::string stream_uid;
    std::string encoding;
    TextMap metadata;
    std::uint64_t sequence = 0;
    std::uint64_t stamp_ns = 0;
    Bytes data;

    friend bool operator==(const StreamSample&, const StreamSample&) = default;
};

// Encoders check only that counts and lengths fit their widths (empty result otherwise);
// rates, limits and uids are written as held and left to the receiving decoder.
Bytes encode(const StreamCatalog& catalog);
Bytes encode(const StreamSubscription& subscription);
Bytes encode(const StreamSubscriptionStatus& status);
Bytes encode(const StreamSample& sample);
bool decode(ByteSpan payload, StreamCatalog* out);
bool decode(ByteSpan payload, StreamSubscription* out);
bool decode(ByteSpan payload, StreamSubscriptionStatus* out);
bool decode(ByteSpan payload, StreamSample* out);

}  // namespace tessnet::v2
