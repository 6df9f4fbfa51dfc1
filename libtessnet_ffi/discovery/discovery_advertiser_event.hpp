#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "libtessnet_ffi/wire/error_code.hpp"

namespace tessnet::v2 {

enum class DiscoveryAdvertiserEventKind : std::uint8_t {
    query_accepted = 1,
    reply_sent = 2,
    query_rejected = 3,     // code unauthorized
    receive_failed = 4,     // code internal
    reply_failed = 5,       // code encode_error (no reply could be built) or internal (send)
    membership_failed = 6,  // code internal, with the system's text
    membership_joined = 7,
    membership_left = 8,
};

struct DiscoveryAdvertiserEvent {
    DiscoveryAdvertiserEventKind kind = DiscoveryAdvertiserEventKind::query_accepted;
    std::string remote_address;  // the datagram's source, or the interface of a membership
    std::uint16_t remote_port = 0;
    ErrorCode code = ErrorCode::ok;
    std::string message;  // only for membership_failed
};

using DiscoveryAdvertiserCallback = std::function<void(const DiscoveryAdvertiserEvent&)>;

}  // namespace tessnet::v2
