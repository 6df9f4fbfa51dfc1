#pragma once

#include <cstdint>
#include <string>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// Acquire, renew or release of one lease; which of the three travels in the envelope's
// operation byte, not here.
struct AuthorityRequest {
    std::string scope;
    std::uint32_t lease_ms = 0;
    bool preempt = false;

    friend bool operator==(const AuthorityRequest&, const AuthorityRequest&) = default;
};

// The "authority.status" reply.
struct AuthorityStatus {
    std::string scope;
    std::string state;
    std::uint32_t lease_ms = 0;
    std::uint16_t code = 0;
    std::string message;

    friend bool operator==(const AuthorityStatus&, const AuthorityStatus&) = default;
};

Bytes encode(const AuthorityRequest& request);
Bytes encode(const AuthorityStatus& status);
bool decode(ByteSpan payload, AuthorityRequest* out);
bool decode(ByteSpan payload, AuthorityStatus* out);

}  // namespace tessnet::v2
