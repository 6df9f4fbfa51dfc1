/*
 * Packs authority requests and statuses into payloads and reads them back. Fields carry no names
 * here, so an encoder and its decoder must keep the same order.
 */
#include "tessnet_monitor/protocol/authority_protocol.hpp"

namespace tessnet_monitor::protocol {

Encoded encode_authority_request(std::string_view scope, std::uint32_t lease_ms, bool flag) {
    Writer w;
    w.text(scope).u32(lease_ms).boolean(flag);
    // Finishing consumes the writer, so this comes last.
    return std::move(w).finish();
}

std::optional<AuthorityRequest> decode_authority_request(ByteSpan payload) {
    Reader r(payload);
    AuthorityRequest a;
    // Reading stops at the first field that fails, and bytes left over also refuse the payload.
    if (!(r.text(a.scope) && r.u32(a.lease_ms) && r.boolean(a.flag)) || !r.at_end()) {
        return std::nullopt;
    }
    return a;
}

std::optional<AuthorityStatus> decode_authority_status(ByteSpan payload) {
    Reader r(payload);
    AuthorityStatus s;
    // A partly filled status is never returned.
    if (!(r.text(s.scope) && r.text(s.state) && r.u32(s.lease_ms) && r.u16(s.reason_code) && r.text(s.detail)) ||
        !r.at_end()) {
        return std::nullopt;
    }
    return s;
}

Encoded encode_authority_status(const AuthorityStatus& status) {
    Writer w;
    w.text(status.scope).text(status.state).u32(status.lease_ms).u16(status.reason_code).text(status.detail);
    return std::move(w).finish();
}

}  // namespace tessnet_monitor::protocol
