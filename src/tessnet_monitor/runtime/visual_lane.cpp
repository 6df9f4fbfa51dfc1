/*
 * Runs one coroutine per session that watches its lossy lane and rebinds it. The installed hook
 * calls spawn, which packs a Lane and hands it to run; run repeats pass until that returns false.
 * Calls into the library are made without the monitor lock, so pass judges the connection again
 * through standing each time it takes the lock, before it writes to the connection. The failure
 * count in Lane is the only thing carried from one pass to the next.
 */
#include "tessnet_monitor/runtime/visual_lane.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/wait_clock.hpp"
#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet/v2/runtime.hpp"

namespace tessnet_monitor::runtime::visual_lane {

namespace {

using Json = nlohmann::ordered_json;
using model::ConnectionState;
using model::TessnetMonitorInner;
using vantor::diagnostics::Level;
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::runtime::visual_lane";
constexpr const char* kNoReadyChannel = "bind returned without a ready channel";

// Owned by the task for its whole life. Peer and session are fixed at the start, so a later
// session under the same connection id does not match. The state is held strongly and the executor
// by plain pointer, so the executor must outlive the task.
struct Lane {
    model::SharedMonitorState state;
    vantor::async::Executor* executor = nullptr;
    std::weak_ptr<tessnet::v2::Runtime> runtime;
    std::string connection_id;
    tessnet::v2::Peer peer;
    std::uint64_t session_id = 0;
    Observer observer;
    // Reset only when the lane is found present; an interruption leaves it as it is, so a failure
    // right after one still gets the longer wait.
    std::uint32_t failures = 0;
};

// How far the connection still belongs to the task.
enum class Standing { gone, waiting, active };

// Call under the monitor lock. The runtime pointer is compared and never dereferenced.
Standing standing(const TessnetMonitorInner& inner, const Lane& lane, const tessnet::v2::Runtime* runtime) {
    // A monitor that now runs another runtime, or none, has no use for this task.
    if (inner.resources.runtime.get() != runtime) return Standing::gone;
    const auto found = inner.connections.find(lane.connection_id);
    if (found == inner.connections.end()) return Standing::gone;
    const model::ConnectionContext& c = found->second;
    if (c.session_id != lane.session_id || c.peer.id != lane.peer.id || c.closed || c.manual_disconnect) {
        return Standing::gone;
    }
    if (c.state == ConnectionState::active) return Standing::active;
    // HANDSHAKING up to INTERRUPTED: the session may still become or be ACTIVE again.
    if (c.state < ConnectionState::disconnected) return Standing::waiting;
    return Standing::gone;
}

Json fields(const Lane& lane, std::string_view message, std::string_view event) {
    return Json{{"message", message},         {"event", event},
                {"connection_id", lane.connection_id}, {"peer_id", lane.peer.id},
                {"session_id", lane.session_id}, {"channel", "lossy"}};
}

// Runs with the monitor lock released, so an observer may take that lock itself.
void tell(const Lane& lane, Step step, std::chrono::milliseconds wait = {}) {
    if (lane.observer) lane.observer(lane.connection_id, Pass{step, wait, lane.failures});
}

// Both the deadline and the observer come before the wait begins: a clock moved after the
// observer returns still ends this wait.
boost::asio::awaitable<void> pause(const Lane& lane, std::chrono::milliseconds wait) {
    // Only the clock is taken under the lock; the sleep itself must not hold it.
    const vantor::async::WaitClock waits =
        model::with_monitor_state(*lane.state, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
    const auto deadline = vantor::async::clock_now(waits) + wait;
    tell(lane, Step::waiting, wait);
    auto sleep = vantor::async::async_sleep_until(waits, deadline);
    co_await std::move(sleep);
}

// Three results: bound (completed, no code), refused (completed, with a code) and thrown (not
// completed, only a text).
struct BindOutcome {
    bool completed = false;
    std::optional<std::uint16_t> code;  // the library's refusal
    std::string error;
};

BindOutcome bind_now(const std::shared_ptr<tessnet::v2::Runtime>& runtime, const tessnet::v2::Peer& peer,
                     std::uint64_t session_id) {
    try {
        const auto bound = runtime->bind_lossy_lane(peer, session_id);
        if (bound) return {true, std::nullopt, {}};
        return {true, bound.error().code, bound.error().to_string()};
    } catch (const std::exception& e) {
        // Turned into an outcome so that a throwing bind is counted and retried like a refused
        // one.
        return {false, std::nullopt, std::string("lossy lane bind task failed: ") + e.what()};
    }
}

// One pass; false ends the task.
boost::asio::awaitable<bool> pass(Lane& lane) {
    // The strong reference lasts for this pass at most. While it is held no other runtime can have
    // the same address, which keeps the pointer comparison in standing sound.
    std::shared_ptr<tessnet::v2::Runtime> runtime = lane.runtime.lock();
    if (!runtime) co_return false;
    const tessnet::v2::Runtime* raw = runtime.get();
    auto locked_standing = [&] {
        return model::with_monitor_state(*lane.state,
                                         [&](TessnetMonitorInner& inner) { return standing(inner, lane, raw); });
    };
    if (locked_standing() == Standing::gone) co_return false;

    const bool present = runtime->session_has_lossy_lane(lane.peer, lane.session_id);
    const bool changed = model::with_monitor_state(*lane.state, [&](TessnetMonitorInner& inner) {
        // The lock was free while the library was asked, so the connection may have gone since;
        // passing this check also guarantees that the at() below finds it.
        if (standing(inner, lane, raw) == Standing::gone) return false;
        auto& c = inner.connections.at(lane.connection_id);
        if (c.visual_lane_ready == present) return false;
        c.visual_lane_ready = present;
        return true;
    });
    if (changed) {
        Json f = fields(lane, "TessNet visual lane state", "tessnet.visual_lane.state");
        f["ready"] = present;
        vantor::diagnostics::log_event(Level::info, kLogTarget, f);
    }
    // A connection that has just gone also takes this branch: it waits one period and the next
    // pass ends the task.
    if (present || locked_standing() != Standing::active) {
        if (present) lane.failures = 0;
        runtime.reset();  // never kept alive across a wait
        auto paused = pause(lane, kCheckPeriod);
        co_await std::move(paused);
        co_return true;
    }

    tell(lane, Step::binding);
    // The closure owns its runtime reference and copies of peer and session, so the blocking
    // thread touches nothing of the coroutine's.
    auto binding = lane.executor->run_blocking(
        [runtime, peer = lane.peer, session_id = lane.session_id] { return bind_now(runtime, peer, session_id); });
    const BindOutcome outcome = co_await std::move(binding);

    const Standing after = locked_standing();
    if (after == Standing::gone) co_return false;
    if (after == Standing::waiting) {
        // Interrupted during the bind: wait the interruption out and bind again once it is
        // ACTIVE, rather than leave the connection without a lane for good.
        runtime.reset();
        auto paused = pause(lane, kCheckPeriod);
        co_await std::move(paused);
        co_return true;
    }
    // The library's view of the lane decides, not the bind's result: a lane that is there counts
    // as restored even after an error, and a bind reported as good without a lane counts as
    // failed.
    if (runtime->session_has_lossy_lane(lane.peer, lane.session_id)) {
        const Standing now = model::with_monitor_state(*lane.state, [&](TessnetMonitorInner& inner) {
            const Standing s = standing(inner, lane, raw);
            // Setting the flag here means the next pass sees no change and logs no separate state
            // event. If the connection is waiting instead, that next pass sets it.
            if (s == Standing::active) inner.connections.at(lane.connection_id).visual_lane_ready = true;
            return s;
        });
        if (now == Standing::gone) co_return false;
        if (now == Standing::active) {
            vantor::diagnostics::log_event(
                Level::info, kLogTarget, fields(lane, "TessNet visual lane restored", "tessnet.visual_lane.restored"));
        }
        lane.failures = 0;
        // No pause is needed: the next pass finds the lane present and sleeps there.
        co_return true;
    }

    ++lane.failures;
    Json f = fields(lane, "TessNet visual lane bind failed", "tessnet.visual_lane.bind.failed");
    f["attempt"] = lane.failures;
    f["error_code"] = outcome.code ? Json(*outcome.code) : Json(nullptr);
    // A refusal or an exception gives its own text, cleaned for the log; a bind that reported
    // success but left no lane has no text, so the fixed one is used with a null code.
    f["error"] = !outcome.completed || outcome.code ? vantor::diagnostics::sanitize_text(outcome.error)
                                                    : std::string(kNoReadyChannel);
    vantor::diagnostics::log_event(Level::warn, kLogTarget, f);
    runtime.reset();
    // Failure 1 waits 2000 ms; failures 2, 3 and later wait 30000 ms each.
    auto paused = pause(lane, lane.failures == 1 ? kFirstRetry : kLaterRetry);
    co_await std::move(paused);
    co_return true;
}

// The Lane is taken by value so that it lives in this coroutine's frame, as pass and pause only
// refer to it across their waits.
boost::asio::awaitable<void> run(Lane lane) {
    for (;;) {
        auto next = pass(lane);
        if (!co_await std::move(next)) break;
    }
    tell(lane, Step::ended);
}

}  // namespace

void spawn(model::SharedMonitorState state, vantor::async::Executor& executor,
           std::shared_ptr<tessnet::v2::Runtime> runtime, std::string connection_id, tessnet::v2::Peer peer,
           std::uint64_t session_id, Observer observer) {
    // The runtime is copied into the weak member, and the reset below drops this function's own
    // strong reference before the task is handed over.
    Lane lane{std::move(state), &executor, runtime, std::move(connection_id), std::move(peer), session_id,
              std::move(observer), 0};
    runtime.reset();
    executor.spawn(kTaskName, run(std::move(lane)));
}

// The hook keeps a reference to the executor, which must outlive it. Installing again replaces the
// hook for later connections; running tasks keep the observer they were started with.
void install(const model::SharedMonitorState& state, vantor::async::Executor& executor, Observer observer) {
    // The hook lives in the state it reaches: it holds the state weakly.
    std::weak_ptr<model::MonitorState> weak = state;
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        inner.runtime_hooks.spawn_visual_lane = [weak, &executor, observer](
                                                    model::MonitorState&, std::shared_ptr<tessnet::v2::Runtime> runtime,
                                                    const std::string& connection_id, const tessnet::v2::Peer& peer,
                                                    std::uint64_t session_id) {
            // Once the state is destroyed the hook starts nothing.
            if (auto shared = weak.lock()) {
                spawn(std::move(shared), executor, std::move(runtime), connection_id, peer, session_id, observer);
            }
        };
    });
}

// Clears only the hook, so no new task starts through it; running tasks are not cancelled here but
// stop through the checks in pass.
void uninstall(TessnetMonitorInner& inner) { inner.runtime_hooks.spawn_visual_lane = nullptr; }

}  // namespace tessnet_monitor::runtime::visual_lane
