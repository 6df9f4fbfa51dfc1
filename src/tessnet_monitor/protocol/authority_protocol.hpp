#pragma once

// The authority request payload: scope text, lease u32 in milliseconds, flag byte.
// Acquire, renew or release is the envelope's operation; the request targets exactly one
// entity. The monitor asks for 300000 ms with the flag false; the library accepts leases
// of 1 to 3600000 ms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/protocol/codec.hpp"

namespace tessnet_monitor::protocol {

inline constexpr std::uint32_t kAuthorityLeaseMs = 300000;

Encoded encode_authority_request(std::string_view scope, std::uint32_t lease_ms, bool flag);

// For test peers and simulated vehicles.
struct AuthorityRequest {
    std::string scope;
    std::uint32_t lease_ms = 0;
    bool flag = false;

    friend bool operator==(const AuthorityRequest&, const AuthorityRequest&) = default;
};

std::optional<AuthorityRequest> decode_authority_request(ByteSpan payload);

// The vehicle's "authority.status": scope, state text, granted lease in milliseconds,
// reason code, detail text.
struct AuthorityStatus {
    std::string scope;
    std::string state;
    std::uint32_t lease_ms = 0;
    std::uint16_t reason_code = 0;
    std::string detail;

    friend bool operator==(const AuthorityStatus&, const AuthorityStatus&) = default;
};

std::optional<AuthorityStatus> decode_authority_status(ByteSpan payload);
// For test peers and simulated vehicles.
Encoded encode_authority_status(const AuthorityStatus& status);

}  // namespace tessnet_monitor::protocol
