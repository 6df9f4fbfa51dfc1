// Subscribing to a runtime handle's events: each event reaches the C callback as a view
// built on the stack that points into the event, valid only during the call.
#include <cstring>
#include <memory>
#include <vector>

#include "libtessnet_ffi/capi/runtime_handle.hpp"

using namespace tessnet::v2;
using tessnet::v2::capi::guarded;

namespace {

// The view borrows the string's bytes: it must not outlive the string, so a temporary must never
// be passed here.
tessnet_v2_string_view_t view(const std::string& s) { return {s.data(), s.size()}; }

// The whole record is built before the one call at the end, so a failed allocation means the
// callback is not called at all. The uid array belongs to this call and the other views point into
// the event; a callback that wants to keep anything has to copy it.
void deliver(tessnet_v2_event_callback_t callback, void* user, const RuntimeEvent& event) {
    const Envelope& e = event.envelope;
    std::unique_ptr<tessnet_v2_string_view_t[]> uids;
    // Without uids nothing is allocated, and the record carries a null pointer with a count of 0.
    if (!e.target.uids.empty()) {
        uids = std::make_unique<tessnet_v2_string_view_t[]>(e.target.uids.size());
        for (std::size_t i = 0; i < e.target.uids.size(); ++i) uids[i] = view(e.target.uids[i]);
    }
    tessnet_v2_event_t v;
    // Clears the padding between the fields too, which field by field assignment would leave
    // undefined.
    std::memset(&v, 0, sizeof v);
    v.kind = static_cast<std::uint8_t>(event.kind);
    v.peer_id = view(event.peer.id);
    v.link_up = event.link_up ? 1 : 0;
    v.error_code = event.error_code;
    v.error_text = view(event.error_text);
    v.session_state = static_cast<std::uint8_t>(event.session.state);
    v.session_auth_verified = event.session.auth_verified ? 1 : 0;
    // Only a message takes its session id from the envelope. A refused envelope reports the id of
    // the event's session record, even though the fields below still come from the envelope.
    v.session_id =
        event.kind == RuntimeEventKind::message ? e.session_id : event.session.session_id;
    v.family = e.family;
    v.operation = e.operation;
    v.qos = e.qos;
    v.message_id = e.message_id;
    v.correlation_id = e.correlation_id;
    v.timestamp_ms = e.timestamp_ms;
    v.ttl_ms = e.ttl_ms;
    v.source_uid = view(e.source_uid);
    v.channel = view(e.channel);
    v.target_kind = static_cast<std::uint8_t>(e.target.kind);
    v.target_uids = uids.get();
    v.target_uid_count = e.target.uids.size();
    v.type_ns = view(e.type.ns);
    v.type_major = e.type.major;
    v.type_minor = e.type.minor;
    v.type_name = view(e.type.name);
    const ByteSpan payload = event.message_payload();
    // An empty payload is always given as null, whatever pointer the empty span holds.
    v.payload = payload.empty() ? nullptr : payload.data();
    v.payload_size = payload.size();
    callback(&v, user);
}

}  // namespace

extern "C" {

TESSNET_V2_API uint64_t tessnet_v2_runtime_subscribe(tessnet_v2_runtime_t* runtime,
                                                     tessnet_v2_event_callback_t callback,
                                                     void* user) {
    if (runtime == nullptr || callback == nullptr) return 0;
    return guarded<std::uint64_t>(0, [&] {
        // The callback and user pointer are captured by value because the lambda outlives this
        // call. What user points to must stay valid for as long as events can arrive.
        return runtime->runtime.subscribe([callback, user](const RuntimeEvent& event) {
            // An event whose view cannot be built (no memory) is not delivered.
            guarded([&] { deliver(callback, user, event); });
        });
    });
}

TESSNET_V2_API void tessnet_v2_runtime_unsubscribe(tessnet_v2_runtime_t* runtime,
                                                   uint64_t subscription_id) {
    if (runtime != nullptr) guarded([&] { runtime->runtime.unsubscribe(subscription_id); });
}

}  // extern "C"
