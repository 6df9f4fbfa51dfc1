#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessnet::v2 {

// One end of a TCP connection as the runtime names it.
struct Peer {
    std::string id;
    std::string address;
    std::uint16_t port = 0;

    friend bool operator==(const Peer&, const Peer&) = default;
};

// "tcp://" + address + ":" + port: the key of the connection table and the peer's name
// in every event and C call. No validation.
std::string runtime_peer_id(std::string_view host, std::uint16_t port);

// Appended to the control connection's peer id to name its lossy lane.
inline constexpr std::string_view kLossyLaneSuffix = "#lossy";

}  // namespace tessnet::v2
