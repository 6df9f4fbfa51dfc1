/*
 * Creates leases and decides whether one permits direct control; a new lease fails every part of
 * that test.
 */
#include "tessnet_monitor/model/state/authority_lease.hpp"

#include <utility>

namespace tessnet_monitor::model {

AuthorityLease AuthorityLease::create(std::string scope, Instant now) {
    AuthorityLease lease;
    lease.scope = std::move(scope);
    lease.requested_at = now;
    lease.renew_at = now;
    lease.expires_at = now;
    lease.retry_not_before = now;
    return lease;
}

bool AuthorityLease::allows_direct_control(Instant now) const noexcept {
    // 15,001 ms left is enough, 15,000 ms is not.
    return state == "CONTROLLER" && !requires_revalidation && expires_at > now + direct_control_margin;
}

}  // namespace tessnet_monitor::model
