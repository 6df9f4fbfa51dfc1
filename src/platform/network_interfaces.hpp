#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::platform {

// One IPv4 address of a local interface, numbers in host byte order.
struct Ipv4Interface {
    std::optional<std::uint32_t> broadcast;  // as the system reports it
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;

    bool operator==(const Ipv4Interface&) const = default;
};

// Every IPv4 address of every interface that is up, in the system's order; empty when the
// system cannot list them.
std::vector<Ipv4Interface> list_ipv4_interfaces();

}  // namespace vantor::platform
