#pragma once

// The multicast memberships of the advertiser's socket, one per interface, kept across
// refreshes so that a lost membership is joined again and a join that keeps failing is
// reported once, not on every refresh.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "libtessnet_ffi/discovery/discovery_advertiser_event.hpp"

namespace tessnet::v2 {

// Interfaces are IPv4 addresses as host-order numbers; 0 lets the system choose.
using InterfaceAddress = std::uint32_t;

struct MembershipActions {
    std::function<std::error_code(InterfaceAddress)> join;
    std::function<void(InterfaceAddress)> drop;
    // membership_joined, membership_left or membership_failed (with the join's error).
    std::function<void(DiscoveryAdvertiserEventKind, InterfaceAddress, const std::error_code&)>
        report;
};

class MulticastMemberships {
public:
    void refresh(const std::set<InterfaceAddress>& wanted, const MembershipActions& actions);
    void clear() noexcept { joined_.clear(); }
    bool joined(InterfaceAddress interface) const;
    std::size_t size() const noexcept { return joined_.size(); }

private:
    std::map<InterfaceAddress, bool> joined_;
};

}  // namespace tessnet::v2
