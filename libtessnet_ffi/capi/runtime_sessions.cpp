// Peers, sessions and lossy lanes of a runtime handle, and the session queries.
#include <algorithm>
#include <cstring>

#include "libtessnet_ffi/capi/runtime_handle.hpp"

using namespace tessnet::v2;
using tessnet::v2::capi::code;
using tessnet::v2::capi::guarded;
using tessnet::v2::capi::text;

namespace {

// Cuts to the field's size less one and zero-fills the rest.
template <std::size_t N>
void copy_text(char (&field)[N], const std::string& value) {
    // For N = 8 and a 10-byte value n is 7: bytes 0 to 6 are copied and byte 7 is the terminator.
    // A 3-byte value is followed by five zeros.
    const std::size_t n = std::min(value.size(), N - 1);
    std::memcpy(field, value.data(), n);
    std::memset(field + n, 0, N - n);
}

}  // namespace

extern "C" {

// out may be null when the caller needs only the code. It is filled only when the runtime returns
// 0, so after a failure it still holds whatever the caller had there.
TESSNET_V2_API uint16_t tessnet_v2_runtime_connect(tessnet_v2_runtime_t* runtime,
                                                   tessnet_v2_string_view_t host, uint16_t port,
                                                   tessnet_v2_peer_t* out) {
    if (runtime == nullptr) return code(ErrorCode::invalid_argument);
    return guarded(code(ErrorCode::internal), [&] {
        Peer peer;
        const std::uint16_t result = runtime->runtime.connect_peer(text(host), port, &peer);
        if (result == 0 && out != nullptr) {
            // Clears padding and any field not set below, so no stale bytes are left in the
            // caller's record.
            std::memset(out, 0, sizeof *out);
            copy_text(out->peer_id, peer.id);
            copy_text(out->address, peer.address);
            out->port = peer.port;
        }
        return result;
    });
}

// Gives no sign of the outcome: a null handle and a caught exception both end quietly.
TESSNET_V2_API void tessnet_v2_runtime_close_peer(tessnet_v2_runtime_t* runtime,
                                                  tessnet_v2_string_view_t peer_id) {
    if (runtime != nullptr) guarded([&] { runtime->runtime.close_peer(text(peer_id)); });
}

// A null handle and a caught exception both give 0, so the caller cannot tell the two apart.
TESSNET_V2_API uint64_t tessnet_v2_runtime_open_session(tessnet_v2_runtime_t* runtime,
                                                        tessnet_v2_string_view_t peer_id) {
    if (runtime == nullptr) return 0;
    // The result type is spelled out because a bare 0 would make guarded deduce int and narrow the
    // 64-bit id.
    return guarded<std::uint64_t>(0, [&] { return runtime->runtime.open_session(text(peer_id)); });
}

// Passes on the runtime's code; a null handle gives invalid_argument and a caught exception
// internal.
TESSNET_V2_API uint16_t tessnet_v2_runtime_bind_lossy_lane(tessnet_v2_runtime_t* runtime,
                                                           tessnet_v2_string_view_t peer_id,
                                                           uint64_t session_id) {
    if (runtime == nullptr) return code(ErrorCode::invalid_argument);
    return guarded(code(ErrorCode::internal), [&] {
        return runtime->runtime.bind_lossy_lane(text(peer_id), session_id);
    });
}

// Returns 1 or 0. A null handle and a caught exception also give 0, so 0 alone does not show that
// the session exists without a lane.
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_has_lossy_lane(tessnet_v2_runtime_t* runtime,
                                                                 tessnet_v2_string_view_t peer_id,
                                                                 uint64_t session_id) {
    if (runtime == nullptr) return 0;
    return guarded<std::uint8_t>(0, [&] {
        return runtime->runtime.session_has_lossy_lane(text(peer_id), session_id) ? 1 : 0;
    });
}

// Writes the remote endpoint's uid as zero-terminated text. not_found covers both a failed session
// lookup and a session whose remote uid is empty. A buffer that is too small gives
// invalid_argument and is left untouched, without telling the size needed.
TESSNET_V2_API uint16_t tessnet_v2_runtime_session_endpoint_uid(tessnet_v2_runtime_t* runtime,
                                                                tessnet_v2_string_view_t peer_id,
                                                                uint64_t session_id, char* buffer,
                                                                size_t capacity) {
    if (buffer == nullptr || capacity == 0 || runtime == nullptr) {
        return code(ErrorCode::invalid_argument);
    }
    return guarded(code(ErrorCode::internal), [&] {
        SessionInfo session;
        if (!runtime->runtime.session(text(peer_id), session_id, &session) ||
            session.remote_endpoint_uid.empty()) {
            return code(ErrorCode::not_found);
        }
        const std::string& uid = session.remote_endpoint_uid;
        // The extra byte is for the terminator: a 5-byte uid needs a capacity of 6. The uid is
        // refused when it does not fit, not cut as copy_text would do.
        if (capacity < uid.size() + 1) return code(ErrorCode::invalid_argument);
        std::memcpy(buffer, uid.data(), uid.size());
        buffer[uid.size()] = '\0';
        return code(ErrorCode::ok);
    });
}

// Takes a major version but no minor; the function below also takes a minimum minor. A failed
// session lookup gives 0, the same as a profile that is not there.
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_has_profile(tessnet_v2_runtime_t* runtime,
                                                              tessnet_v2_string_view_t peer_id,
                                                              uint64_t session_id,
                                                              tessnet_v2_string_view_t profile_id,
                                                              uint16_t major) {
    if (runtime == nullptr) return 0;
    return guarded<std::uint8_t>(0, [&] {
        SessionInfo session;
        // Both returns in this lambda must have the same type, here int, because its result type
        // is deduced from them.
        if (!runtime->runtime.session(text(peer_id), session_id, &session)) return 0;
        return session.has_profile(text(profile_id), major) ? 1 : 0;
    });
}

// Leaves the session lookup and the version test to a single runtime call, unlike the function
// above, which fetches the session first. A null handle or a caught exception gives 0.
TESSNET_V2_API uint8_t tessnet_v2_runtime_session_supports_profile(
    tessnet_v2_runtime_t* runtime, tessnet_v2_string_view_t peer_id, uint64_t session_id,
    tessnet_v2_string_view_t profile_id, uint16_t major, uint16_t minimum_minor) {
    if (runtime == nullptr) return 0;
    return guarded<std::uint8_t>(0, [&] {
        return runtime->runtime.session_supports_profile(text(peer_id), session_id,
                                                         text(profile_id), major, minimum_minor)
                   ? 1
                   : 0;
    });
}

}  // extern "C"
