/*
 * Keeps authority leases alive by polling the monitor state. Each pass lists the due leases in one
 * hold of the lock, then sends the requests one by one outside it and waits for each outcome. A
 * failure is written back to the lease as a back-off time and a revalidation mark, and those same
 * fields decide what the next passes list. The stop flag returned at spawn ends the loop.
 */
#include "tessnet_monitor/runtime/authority_coordinator.hpp"

#include <limits>

#include "async/wait_clock.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::runtime::authority_coordinator {

namespace {

using namespace std::chrono_literals;
using model::TessnetMonitorInner;

constexpr std::uint16_t kConflict = 11;
constexpr std::chrono::milliseconds kPause{1000};

// A connection id with no entry in the table counts as not kept, just like a link that is not
// active.
bool kept(const TessnetMonitorInner& inner, const model::VehicleContext& vehicle) {
    if (!vehicle.attached) return false;
    const auto c = inner.connections.find(vehicle.connection_id);
    return c != inner.connections.end() && c->second.is_active();
}

// State and flag are taken by value, so the coroutine frame holds its own copies across
// suspensions. A stop raised during the pause is noticed when the sleep ends, up to 1 s later.
boost::asio::awaitable<void> run(model::SharedMonitorState state, model::StopFlag stop) {
    while (!stop->load()) {
        auto [waits, due] = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
            return std::pair{inner.clock.waits(), due_requests(inner, inner.clock.steady_now())};
        });
        // The list is a snapshot: while an earlier request is awaited, a later lease may change.
        // The failure count stored in each entry lets record_failure notice a failure already
        // counted since.
        for (const DueRequest& request : due) {
            auto requesting = actions::request_scope(state, request.vehicle_key, request.scope, request.action);
            auto outcome = co_await std::move(requesting);
            // A monitor stopped during the wait has nothing left to back off.
            if (stop->load()) co_return;
            if (const auto* error = std::get_if<model::ReplyError>(&outcome)) {
                model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
                    record_failure(inner, request, error->text);
                });
            }
        }
        auto sleeping = vantor::async::async_sleep_until(waits, vantor::async::clock_now(waits) + kPause);
        co_await std::move(sleeping);
    }
}

}  // namespace

std::vector<DueRequest> due_requests(const TessnetMonitorInner& inner, std::chrono::steady_clock::time_point now) {
    std::vector<DueRequest> due;
    for (const auto& [key, vehicle] : inner.vehicles) {
        // A vehicle kind without a primary scope is skipped whole, held leases included.
        const auto primary = model::primary_authority_scope(model::VehicleKind::parse(vehicle.agent_type));
        if (!primary || !kept(inner, vehicle)) continue;
        for (const auto& [scope, lease] : vehicle.authority_leases) {
            // Expiry is exclusive: at exactly expires_at the lease is no longer held.
            const bool held = lease.state == "CONTROLLER" && now < lease.expires_at;
            // A lease outside the primary scope drops out once it lapses, so it is renewed from
            // here but not claimed anew.
            if ((scope != *primary && !held) || lease.pending || now < lease.retry_not_before) continue;
            std::uint8_t action = 0;
            // Revalidation does not wait for renew_at. Without it, a lease with renew_at at 6 s
            // and expires_at at 10 s gets nothing at 4 s, a renewal at 6 s and a claim at 10 s.
            if (lease.requires_revalidation) {
                action = held ? actions::kRenew : actions::kClaim;
            } else if (now < lease.expires_at) {
                if (now >= lease.renew_at) action = actions::kRenew;
            } else {
                action = actions::kClaim;
            }
            if (action != 0) due.push_back({key, scope, action, lease.failures_counted});
        }
    }
    return due;
}

// The conflict is tested first, so even a first one waits the full 30 s, where another first
// failure waits 2 s.
std::chrono::milliseconds retry_delay(std::uint32_t failure_count, std::uint16_t reason_code) {
    if (reason_code == kConflict) return 30000ms;
    switch (failure_count) {
        case 0:
        case 1: return 2000ms;
        case 2: return 5000ms;
        case 3: return 10000ms;
        case 4: return 20000ms;
        default: return 30000ms;
    }
}

void record_failure(TessnetMonitorInner& inner, const DueRequest& request, const std::string& error) {
    inner.last_note = "控制连接恢复中";
    const auto found = inner.vehicles.find(request.vehicle_key);
    if (found == inner.vehicles.end()) return;
    model::VehicleContext& vehicle = found->second;
    const auto now = inner.clock.steady_now();
    auto [slot, created] = vehicle.authority_leases.try_emplace(request.scope, model::AuthorityLease{});
    if (created) slot->second = model::AuthorityLease::create(request.scope, now);
    model::AuthorityLease& lease = slot->second;
    // due_requests skips a pending lease, so leaving this set would stop the retries.
    lease.pending = false;
    // A rejection or a time-out has counted itself already; any other failure is counted here.
    // The count itself cannot tell: a grant in between resets it.
    if (created || lease.failures_counted == request.failures_before) lease.count_failure();
    // Has to follow the count above, because the delay goes by the new number of failures.
    lease.retry_not_before = now + retry_delay(lease.failure_count, lease.reason_code);
    lease.detail = error;
    // Makes the lease due again as soon as the back-off ends, even if it has not reached renew_at.
    lease.requires_revalidation = true;
    const auto primary = model::primary_authority_scope(model::VehicleKind::parse(vehicle.agent_type));
    if (primary && *primary == request.scope) {
        vehicle.authority_state = lease.reason_code == kConflict ? "CONFLICT" : "RECOVERING";
    }
}

model::StopFlag spawn_authority_coordinator(const model::SharedMonitorState& state,
                                            vantor::async::Executor& executor) {
    model::StopFlag stop = model::make_stop_flag();
    executor.spawn("tessnet-authority", run(state, stop));
    return stop;
}

}  // namespace tessnet_monitor::runtime::authority_coordinator
