/*
 * Turns action updates and bulk descriptors into payload bytes and back. Each decoder reads the
 * fields in the order its encoder wrote them, into a local object, and moves that to the output
 * only once the last byte is consumed. A refused payload therefore leaves the caller's object as
 * it was.
 */
#include "libtessnet_ffi/wire/action_payloads.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::uint8_t kFirstActionState = 1;
constexpr std::uint8_t kLastActionState = 7;
constexpr std::uint8_t kMaxProgressPercent = 100;

}  // namespace

Bytes encode(const ActionUpdate& update) {
    // State 1, code 2, progress 1 and the text's length prefix 2 make 6; the detail "halfway"
    // gives 13.
    PayloadWriter w(6 + update.detail.size());
    w.u8(static_cast<std::uint8_t>(update.state)).u16(update.code).u8(update.progress);
    w.text(update.detail);
    return std::move(w).finish();
}

Bytes encode(const BulkDescriptor& descriptor) {
    PayloadWriter w;
    w.text(descriptor.bulk_id).text(descriptor.encoding).text_map(descriptor.metadata);
    w.u64(descriptor.size);
    return std::move(w).finish();
}

bool decode(ByteSpan payload, ActionUpdate* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    ActionUpdate update;
    std::uint8_t state = 0;
    // Tested as a raw byte, so the cast below only sees 1..7.
    if (!r.u8(state) || state < kFirstActionState || state > kLastActionState) return false;
    update.state = static_cast<ActionState>(state);
    if (!r.u16(update.code) || !r.u8(update.progress) || update.progress > kMaxProgressPercent ||
        !r.text(update.detail) || !r.at_end()) {
        return false;
    }
    *out = std::move(update);
    return true;
}

bool decode(ByteSpan payload, BulkDescriptor* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    BulkDescriptor descriptor;
    if (!r.text(descriptor.bulk_id) || !r.text(descriptor.encoding) ||
        !r.text_map(descriptor.metadata) || !r.u64(descriptor.size) || !r.at_end()) {
        return false;
    }
    *out = std::move(descriptor);
    return true;
}

}  // namespace tessnet::v2
