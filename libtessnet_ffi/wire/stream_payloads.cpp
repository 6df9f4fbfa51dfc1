/*
 * Converts stream catalogs, subscriptions, their status replies and samples between structs and
 * payload bytes. Encoder and decoder of a message must keep the same field order, since the bytes
 * carry no field names. Decoders check identifiers and require the payload to end exactly after
 * the last field. They work on a local object, so `*out` changes only on success.
 */
#include "libtessnet_ffi/wire/stream_payloads.hpp"

namespace tessnet::v2 {
namespace {

// The shortest descriptor: one-byte uid, one-byte namespace, two versions, one-byte name,
// empty encoding, no metadata. A count the payload cannot hold is refused before anything
// is reserved for it.
constexpr std::size_t kMinDescriptorBytes = 3 + 3 + 4 + 3 + 2 + 2;

// The type's four parts are spread over the chain and checked together once the name, the last of
// them, has been read. The encoding may be empty.
bool read_descriptor(PayloadReader& r, StreamDescriptor& d) {
    return r.text(d.stream_uid) && valid_uid(d.stream_uid) && r.text(d.type.ns) &&
           r.u16(d.type.major) && r.u16(d.type.minor) && r.text(d.type.name) &&
           valid_type_ref(d.type) && r.text(d.encoding) && r.text_map(d.metadata);
}

}  // namespace

Bytes encode(const StreamCatalog& catalog) {
    PayloadWriter w;
    w.text(catalog.revision);
    w.list(catalog.streams, [](PayloadWriter& out, const StreamDescriptor& d) {
        out.text(d.stream_uid).text(d.type.ns).u16(d.type.major).u16(d.type.minor);
        out.text(d.type.name).text(d.encoding).text_map(d.metadata);
    });
    return std::move(w).finish();
}

Bytes encode(const StreamSubscription& subscription) {
    // 10 is the two-byte uid length, the four-byte rate and the four-byte limit, so "s1" gives 12
    // bytes.
    PayloadWriter w(10 + subscription.stream_uid.size());
    w.text(subscription.stream_uid).f32(subscription.max_rate_hz);
    w.u32(subscription.max_payload_bytes);
    return std::move(w).finish();
}

Bytes encode(const StreamSubscriptionStatus& status) {
    // 14 is two flags, two two-byte text lengths, the rate and the limit.
    PayloadWriter w(14 + status.stream_uid.size() + status.message.size());
    w.flag(status.success).flag(status.subscribed).text(status.stream_uid);
    w.f32(status.max_rate_hz).u32(status.max_payload_bytes).text(status.message);
    return std::move(w).finish();
}

Bytes encode(const StreamSample& sample) {
    PayloadWriter w;
    w.text(sample.stream_uid).text(sample.encoding).text_map(sample.metadata);
    // The data goes through `block`, whose count takes four bytes, not the two of a text, so a
    // sample can carry more than 65535 bytes.
    w.u64(sample.sequence).u64(sample.stamp_ns).block(sample.data);
    return std::move(w).finish();
}

bool decode(ByteSpan payload, StreamCatalog* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    StreamCatalog catalog;
    std::size_t count = 0;
    if (!r.text(catalog.revision) || !r.count(count)) return false;
    // A descriptor takes at least 17 bytes; dividing what is left, rather than multiplying the
    // count, cannot overflow.
    if (count > r.remaining() / kMinDescriptorBytes) return false;
    catalog.streams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A single bad descriptor refuses the whole catalog, including the good ones before it.
        if (!read_descriptor(r, catalog.streams.emplace_back())) return false;
    }
    if (!r.at_end()) return false;
    *out = std::move(catalog);
    return true;
}

bool decode(ByteSpan payload, StreamSubscription* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    StreamSubscription subscription;
    // Rate and limit are taken as they come, even NaN or 0, so callers must check them before use.
    if (!r.text(subscription.stream_uid) || !valid_uid(subscription.stream_uid) ||
        !r.f32(subscription.max_rate_hz) || !r.u32(subscription.max_payload_bytes) || !r.at_end()) {
        return false;
    }
    *out = std::move(subscription);
    return true;
}

bool decode(ByteSpan payload, StreamSubscriptionStatus* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    StreamSubscriptionStatus status;
    // The uid must be valid in failure replies as well.
    if (!r.flag(status.success) || !r.flag(status.subscribed) || !r.text(status.stream_uid) ||
        !valid_uid(status.stream_uid) || !r.f32(status.max_rate_hz) ||
        !r.u32(status.max_payload_bytes) || !r.text(status.message) || !r.at_end()) {
        return false;
    }
    *out = std::move(status);
    return true;
}

bool decode(ByteSpan payload, StreamSample* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    StreamSample sample;
    // Metadata with a repeated key is refused, and so is a data count that doesn't match the bytes
    // left.
    if (!r.text(sample.stream_uid) || !valid_uid(sample.stream_uid) || !r.text(sample.encoding) ||
        !r.text_map(sample.metadata) || !r.u64(sample.sequence) || !r.u64(sample.stamp_ns) ||
        !r.block(sample.data) || !r.at_end()) {
        return false;
    }
    *out = std::move(sample);
    return true;
}

}  // namespace tessnet::v2
