/*
 * Runs a periodic pass that picks the connections with a due catalog under the lock and sends
 * their requests after releasing it. install starts the loop, stops an earlier one, and fills the
 * hooks through which other code reaches this module. The hook for standard streams also holds the
 * loop's wake sender, so uninstall ends the loop by clearing it. schedule merely moves a due time,
 * which the next pass picks up.
 */
#include "tessnet_monitor/runtime/stream_catalog_coordinator.hpp"

#include <utility>

#include <limits>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "async/wait_clock.hpp"
#include "tessnet_monitor/model/saturating.hpp"
#include "tessnet_monitor/runtime/stream_catalog.hpp"
#include "tessnet_monitor/runtime/stream_subscription_handler.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"

namespace tessnet_monitor::runtime::stream_catalog_coordinator {

namespace {

using model::TessnetMonitorInner;

boost::asio::awaitable<void> loop(model::SharedMonitorState state, model::StopFlag stop,
                                  vantor::async::BroadcastReceiver<bool> wake) {
    using vantor::async::RecvStatus;
    const vantor::async::WaitClock waits =
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
    while (!stop->load()) {
        tick(*state);
        // The period counts from the end of the pass, so a slow pass delays the next one instead
        // of piling up.
        const auto until = vantor::async::clock_now(waits) + std::chrono::milliseconds(kPassPeriodMs);
        // A value on the channel does not shorten the period: the wait resumes toward the same
        // instant. A closed channel or a set flag ends the loop.
        for (;;) {
            auto r = co_await vantor::async::async_recv_until(wake, waits, until, boost::asio::use_awaitable);
            if (r.status == RecvStatus::closed || r.status == RecvStatus::cancelled || stop->load()) co_return;
            if (r.status == RecvStatus::empty) break;  // the period is over
        }
    }
}

}  // namespace

void schedule(model::MonitorState& state, const std::string& connection_id) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto found = inner.connections.find(connection_id);
        if (found != inner.connections.end()) found->second.catalog_due_at_ms = 0;
    });
}

void tick(model::MonitorState& state) {
    std::uint64_t now_ms = 0;
    const auto due = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        now_ms = inner.now_ms();
        std::vector<std::string> ids;
        for (auto& [id, c] : inner.connections) {
            // If now_ms lies before the stamp, the age is 0: with 10000 stamped and 9000 read,
            // unsigned subtraction would wrap to a huge age and abandon the request.
            const std::uint64_t age_ms = now_ms > c.catalog_requested_at_ms ? now_ms - c.catalog_requested_at_ms : 0;
            if (c.catalog_request_in_flight && age_ms >= kAbandonAfterMs) {
                c.catalog_request_in_flight = false;
                // Due at once, so the check below can take it in this same pass: at age 7999 the
                // request stands, at 8000 it is asked again.
                c.catalog_due_at_ms = now_ms;
            }
            if (c.is_active() && !c.vehicle_keys.empty() && !c.catalog_request_in_flight &&
                now_ms >= c.catalog_due_at_ms) {
                ids.push_back(id);
            }
        }
        return ids;
    });
    // request_stream_catalog takes the lock itself, hence the copied ids and the calls outside it.
    for (const std::string& id : due) {
        auto requested = request_stream_catalog(state, id);
        if (requested) continue;
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            const auto found = inner.connections.find(id);
            if (found == inner.connections.end()) return;
            found->second.last_error = "stream catalog refresh failed: " + requested.error();
            found->second.catalog_due_at_ms = saturating_add(now_ms, kCatalogRetryMs);
        });
    }
}

Coordinator spawn(model::SharedMonitorState state, vantor::async::Executor& executor) {
    auto [sender, receiver] = vantor::async::broadcast<bool>(1);
    Coordinator c{model::make_stop_flag(), std::make_shared<vantor::async::BroadcastSender<bool>>(std::move(sender))};
    executor.spawn("tessnet-stream-catalog", loop(std::move(state), c.stop, std::move(receiver)));
    return c;
}

void install(const model::SharedMonitorState& state, vantor::async::Executor& executor) {
    Coordinator c = spawn(state, executor);
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // An overlapping start's loop is told to end rather than left running unowned.
        if (auto older = std::exchange(inner.resources.stream_catalog_stop, c.stop)) older->store(true);
        // The captured sender outlives the local Coordinator. Without it the channel would close
        // when install returns, and the loop would end at its wait.
        inner.runtime_hooks.subscribe_standard_streams = [wake = c.wake](model::MonitorState& s,
                                                                         const std::string& connection_id,
                                                                         const std::string& entity_uid) {
            auto done = subscribe_standard_streams(s, connection_id, entity_uid);
            return done ? std::optional<std::string>() : std::optional<std::string>(done.error());
        };
        inner.runtime_hooks.schedule_catalog_refresh = [](model::MonitorState& s, const std::string& connection_id) {
            schedule(s, connection_id);
        };
        inner.snapshot_hooks.expire.stream_subscriptions = [](TessnetMonitorInner& locked, const model::SnapshotInstant& instant) {
            // Runs with the lock already held and judges age by the snapshot's own instant, not by
            // a fresh clock reading.
            stream_subscription_handler::expire(locked, instant.now_ms);
        };
    });
}

void uninstall(TessnetMonitorInner& inner) {
    inner.runtime_hooks.subscribe_standard_streams = nullptr;
    inner.runtime_hooks.schedule_catalog_refresh = nullptr;
}

}  // namespace tessnet_monitor::runtime::stream_catalog_coordinator
