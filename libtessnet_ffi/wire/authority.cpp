/*
 * Writes and reads the request and status payloads of a lease. Fields travel in declaration order,
 * and each decoder fills a local first, so the output changes only when the whole payload was
 * consumed. The state of a status is plain text and is not compared with a list of known names.
 */
#include "libtessnet_ffi/wire/authority.hpp"

namespace tessnet::v2 {

Bytes encode(const AuthorityRequest& request) {
    // Length prefix 2, lease 4, flag 1.
    PayloadWriter w(7 + request.scope.size());
    w.text(request.scope).u32(request.lease_ms).flag(request.preempt);
    return std::move(w).finish();
}

Bytes encode(const AuthorityStatus& status) {
    // Three length prefixes make 6, the lease adds 4 and the code 2.
    PayloadWriter w(12 + status.scope.size() + status.state.size() + status.message.size());
    w.text(status.scope).text(status.state).u32(status.lease_ms).u16(status.code);
    w.text(status.message);
    return std::move(w).finish();
}

bool decode(ByteSpan payload, AuthorityRequest* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    AuthorityRequest request;
    if (!r.text(request.scope) || !r.u32(request.lease_ms) || !r.flag(request.preempt) ||
        !r.at_end()) {
        return false;
    }
    *out = std::move(request);
    return true;
}

bool decode(ByteSpan payload, AuthorityStatus* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    AuthorityStatus status;
    if (!r.text(status.scope) || !r.text(status.state) || !r.u32(status.lease_ms) ||
        !r.u16(status.code) || !r.text(status.message) || !r.at_end()) {
        return false;
    }
    *out = std::move(status);
    return true;
}

}  // namespace tessnet::v2
