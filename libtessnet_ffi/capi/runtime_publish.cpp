// Publishing through a runtime handle, and replacing its managed entities.
#include <utility>
#include <vector>

#include "libtessnet_ffi/capi/runtime_handle.hpp"

using namespace tessnet::v2;
using tessnet::v2::capi::code;
using tessnet::v2::capi::guarded;
using tessnet::v2::capi::text;

extern "C" {

// Checks the raw arguments, copies the text views into owned strings and forwards to
// Runtime::publish, whose code is returned as it is. A failed check returns invalid_argument
// before the runtime sees anything, while a caught exception becomes internal.
TESSNET_V2_API uint16_t tessnet_v2_runtime_publish(
    tessnet_v2_runtime_t* runtime, tessnet_v2_string_view_t peer_id, uint64_t session_id,
    uint8_t family, uint8_t operation, const tessnet_v2_target_view_t* target,
    const tessnet_v2_type_ref_view_t* type, tessnet_v2_bytes_view_t payload,
    uint64_t correlation_id, uint32_t ttl_ms, uint8_t qos, tessnet_v2_string_view_t channel,
    tessnet_v2_message_handle_t* out) {
    const auto refused = code(ErrorCode::invalid_argument);
    if (runtime == nullptr || target == nullptr || type == nullptr) return refused;
    // A null payload is allowed with size 0. A non-null pointer with size 0 passes as well, and
    // both become the same empty span.
    if (payload.data == nullptr && payload.size != 0) return refused;
    if (family < 1 || family > 9) return refused;
    if (qos < 1 || qos > 4) return refused;
    // Tested before the cast to TargetKind below, so that the enum receives nothing outside 1 to
    // 4.
    if (target->kind < 1 || target->kind > 4) return refused;
    // Null with 0 and an array with at least one uid pass; the two mixed cases are refused.
    if ((target->uids == nullptr) != (target->uid_count == 0)) return refused;
    return guarded(code(ErrorCode::internal), [&] {
        TargetSelector selector;
        selector.kind = static_cast<TargetKind>(target->kind);
        selector.uids.reserve(target->uid_count);
        for (size_t i = 0; i < target->uid_count; ++i) selector.uids.push_back(text(target->uids[i]));
        const TypeRef type_ref{text(type->ns), type->major, type->minor, text(type->name)};
        // Borrowed for the call: the payload is copied once, straight into its frame.
        const ByteSpan bytes = payload.size == 0 ? ByteSpan() : ByteSpan(payload.data, payload.size);
        MessageHandle handle;
        const std::uint16_t result =
            runtime->runtime.publish(text(peer_id), session_id, family, operation, selector,
                                     type_ref, bytes, &handle, correlation_id, ttl_ms, qos,
                                     text(channel));
        // Written on success only, so a failed publish leaves the caller's struct as it was.
        if (result == 0 && out != nullptr) {
            *out = {handle.session_id, handle.message_id, handle.correlation_id};
        }
        return result;
    });
}

TESSNET_V2_API uint16_t tessnet_v2_runtime_set_entity_uids(tessnet_v2_runtime_t* runtime,
                                                           const tessnet_v2_string_view_t* uids,
                                                           size_t count) {
    // Null with a count of 0 is valid and hands the runtime an empty list.
    if (runtime == nullptr || (uids == nullptr) != (count == 0)) {
        return code(ErrorCode::invalid_argument);
    }
    return guarded(code(ErrorCode::internal), [&] {
        // Sized up front and filled by index, so each entry keeps its defaults apart from the uid.
        std::vector<EntityDescriptor> entities(count);
        for (size_t i = 0; i < count; ++i) entities[i].uid = text(uids[i]);
        return runtime->runtime.set_entities(std::move(entities));
    });
}

}  // extern "C"
