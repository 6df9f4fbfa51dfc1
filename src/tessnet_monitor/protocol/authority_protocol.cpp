#include "tessnet_monitor/protocol/authority_protocol.hpp"

namespace tessnet_monitor::protocol {

Encoded encode_authority_request(std::string_view scope, std::uint32_t lease_ms, bool flag) {
    Writer w;
    w.text(scope).u32(lease_ms).boolean(flag);
    return std::move(w).finish();
}

std::optional<AuthorityRequest> decode_authority_request(ByteSpan payload) {
    Reader r(payload);
    AuthorityRequest a;
    if (!(r.text(a.scope) && r.u32(a.lease_ms) && r.boolean(a.flag)) || !r.at_end()) {
        return std::nullopt;
    }
    return a;
}

}  // namespace tessnet_monitor::protocol
