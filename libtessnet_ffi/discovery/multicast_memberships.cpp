/*
 * Brings the held memberships in line with a wanted set in two passes: first unwanted interfaces
 * are forgotten, then every wanted one is joined again, held or not, which is how a loss is
 * noticed. The map keeps failed interfaces too, marked false, and reports follow from changes of
 * that mark.
 */
#include "libtessnet_ffi/discovery/multicast_memberships.hpp"

namespace tessnet::v2 {

void MulticastMemberships::refresh(const std::set<InterfaceAddress>& wanted,
                                   const MembershipActions& actions) {
    for (auto it = joined_.begin(); it != joined_.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        // A false entry holds no membership, so it is erased without a drop or report.
        if (it->second) {
            actions.drop(it->first);
            actions.report(DiscoveryAdvertiserEventKind::membership_left, it->first, {});
        }
        it = joined_.erase(it);
    }

    for (const auto interface : wanted) {
        const auto found = joined_.find(interface);
        const bool is_new = found == joined_.end();
        const bool was_joined = !is_new && found->second;
        const auto error = actions.join(interface);
        // Joining twice on one socket says "address in use": the membership still holds.
        if (was_joined && error == std::errc::address_in_use) continue;
        joined_[interface] = !error;
        if (error) {
            // A failure is news on the first try or after a held membership; repeats stay quiet.
            if (is_new || was_joined) {
                actions.report(DiscoveryAdvertiserEventKind::membership_failed, interface, error);
            }
        } else if (!was_joined) {
            actions.report(DiscoveryAdvertiserEventKind::membership_joined, interface, {});
        }
    }
}

bool MulticastMemberships::joined(InterfaceAddress interface) const {
    const auto found = joined_.find(interface);
    return found != joined_.end() && found->second;
}

}  // namespace tessnet::v2
