/*
 * Attaches the station to a vehicle or detaches it by sending a request on the vehicle's
 * connection and waiting for the answer. An awaited detach first gives back the vehicle's leases,
 * then detaches locally, then sends its request. The entry point at the end instead clears the
 * local flags, answers with a snapshot at once and leaves the remote part to a spawned task. Both
 * ways meet in a process-wide register of running background detaches: a detach is entered there
 * before its task starts, and an attach waits until it is gone. Monitor state is read and copied
 * in short steps, because it can change during each wait.
 */
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "async/async_recv.hpp"
#include "async/oneshot.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/attachment_authority/local_detach.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::actions {

namespace {

using Json = nlohmann::ordered_json;
using model::ReplyError;
using model::TessnetMonitorInner;
using Snapshot = model::ReplyOr<model::TessnetMonitorSnapshot>;

constexpr const char* kAttachmentLogTarget = "vantor_gcs::tessnet_monitor::actions::attachment_authority";
constexpr std::uint8_t kAttachRequest = 4;
constexpr std::uint8_t kDetachRequest = 6;

// Publishes the attach or detach request for the vehicle and waits for its answer.
boost::asio::awaitable<Snapshot> exchange(model::SharedMonitorState state, std::string vehicle_key, bool attached) {
    auto route = vehicle_route(*state, vehicle_key, false);
    if (auto* error = std::get_if<ReplyError>(&route)) co_return std::move(*error);
    // A copy, so the request, its cleanup and the answer all use the same connection id even if
    // the vehicle's route changes during the wait.
    const VehicleRoute r = std::get<VehicleRoute>(route);
    auto payload = runtime::payload_or_error(protocol::encode_attachment_request(r.directory_revision, {r.entity_uid}));
    if (!payload) co_return ReplyError{payload.error()};
    // The payload is the same for both directions; only this number tells the vehicle whether to
    // attach or detach.
    const std::uint8_t operation = attached ? kAttachRequest : kDetachRequest;
    // The first callback publishes and returns the message id, and the second takes the pending
    // record with that id away again. Both refer to locals of this coroutine, which stay alive
    // because it awaits the trip before it returns.
    auto trip = runtime::round_trip<model::Acknowledged>(
        *state,
        [&](TessnetMonitorInner& inner,
            model::Completion<model::Acknowledged> completion) -> runtime::Published<std::uint64_t> {
            auto handle = runtime::publish_attachment_request_locked(inner, r.connection_id, operation, *payload,
                                                                     std::move(completion));
            if (!handle) return handle.error();
            return handle->message_id;
        },
        [&](TessnetMonitorInner& inner, std::uint64_t id) {
            // Looked up again, since the connection may have gone during the wait. The result
            // tells whether a record was still pending.
            const auto c = inner.connections.find(r.connection_id);
            return c != inner.connections.end() && c->second.pending_attachments.erase(id) > 0;
        });
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        case runtime::RoundTripEnd::replied:
            vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kAttachmentLogTarget,
                                           Json{{"message", "entity attachment completed"},
                                                {"event", "tessnet.entity.attachment.completed"},
                                                {"vehicle_key", vehicle_key},
                                                {"attached", attached}});
            co_return model::take_monitor_snapshot(*state);
        case runtime::RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case runtime::RoundTripEnd::timed_out:
            // The monitor's last error is set only if the request was still pending when it timed
            // out. The caller gets the timeout text either way.
            if (outcome.record_found) {
                model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
                    inner.last_error = kAttachmentTimedOutText;
                });
            }
            co_return ReplyError{kAttachmentTimedOutText};
        case runtime::RoundTripEnd::cancelled:
        case runtime::RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{kAttachmentCancelledText};
}

// Has three outcomes: an unknown vehicle changes nothing, one without an active connection is
// detached only locally, and a live one goes through the leases, the local detach and the request.
boost::asio::awaitable<Snapshot> detach(model::SharedMonitorState state, std::string vehicle_key) {
    struct Found {
        bool vehicle = false;
        bool live = false;
        std::vector<std::string> scopes;
    };
    // Vehicle, connection and lease scopes are read in one step so that they fit together. The
    // scope names are copied because the lease map may change while the releases are awaited.
    const Found found = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        Found out;
        const auto v = inner.vehicles.find(vehicle_key);
        if (v == inner.vehicles.end()) return out;
        out.vehicle = true;
        const auto c = inner.connections.find(v->second.connection_id);
        out.live = c != inner.connections.end() && c->second.state == model::ConnectionState::active;
        for (const auto& [scope, lease] : v->second.authority_leases) out.scopes.push_back(scope);
        return out;
    });
    // Nothing to detach counts as success, so a repeated detach of a removed vehicle gets a
    // snapshot and no error.
    if (!found.vehicle) co_return model::take_monitor_snapshot(*state);
    if (!found.live) {
        detach_locally(*state, vehicle_key);
        co_return model::take_monitor_snapshot(*state);
    }
    // The leases go back before the local detach forgets them, so no lease outlives the
    // detach on the vehicle; their errors leave only the lease details behind.
    for (auto scope = found.scopes.rbegin(); scope != found.scopes.rend(); ++scope) {
        // One release at a time, in the reverse of the order read above, each awaited before the
        // next starts.
        auto releasing = request_scope(state, vehicle_key, *scope, kRelease);
        (void)co_await std::move(releasing);
    }
    // Done before the request, so the local detach stands even if the exchange fails or times out
    // and the caller gets an error.
    detach_locally(*state, vehicle_key);
    auto exchanging = exchange(state, std::move(vehicle_key), false);
    co_return co_await std::move(exchanging);
}

// The detaches that answered but still talk to their vehicle, by monitor and vehicle key.
// An attach of that vehicle waits for them: otherwise the late detach request would undo
// the attach that followed it. Entries live only while a detach runs.
class BackgroundDetaches {
public:
    using Key = std::pair<const model::MonitorState*, std::string>;

    // Counts, because two detaches of one vehicle can overlap: after two begins, the first end
    // leaves 1 and the waiters stay, and the second reaches 0 and wakes them.
    void begin(const Key& key) {
        std::lock_guard lock(mutex_);
        ++running_[key].count;
    }

    // The waiters are moved out under the lock and woken after it is released. The mutex isn't
    // recursive, so code resumed by a send could otherwise block on it when it calls back into
    // this class. An end without an entry does nothing.
    void end(const Key& key) {
        std::vector<vantor::async::OneshotSender<bool>> done;
        {
            std::lock_guard lock(mutex_);
            const auto found = running_.find(key);
            if (found == running_.end()) return;
            if (--found->second.count > 0) return;
            // Must come before the erase, which destroys the entry and the senders in it.
            done = std::move(found->second.waiters);
            running_.erase(found);
        }
        for (auto& waiter : done) waiter.send(true);
    }

    // None when no detach of the vehicle runs.
    std::optional<vantor::async::OneshotReceiver<bool>> wait(const Key& key) {
        // Looking for the entry and adding the waiter happen under one lock, so the last end can't
        // slip in between and leave a waiter that nobody wakes.
        std::lock_guard lock(mutex_);
        const auto found = running_.find(key);
        if (found == running_.end()) return std::nullopt;
        auto [sender, receiver] = vantor::async::oneshot<bool>();
        found->second.waiters.push_back(std::move(sender));
        // The explicit move is needed: a structured binding isn't moved implicitly on return.
        return std::move(receiver);
    }

private:
    // In the map only while the count is above zero; the end that brings it to zero removes it.
    struct Running {
        int count = 0;
        std::vector<vantor::async::OneshotSender<bool>> waiters;
    };
    std::mutex mutex_;
    // The monitor's address is only compared, never followed, and keeps equal vehicle keys of
    // different monitors apart.
    std::map<Key, Running> running_;
};

BackgroundDetaches& background_detaches() {
    static BackgroundDetaches detaches;
    return detaches;
}

// Ends the background detach however its task ends: a detach that threw (a poisoned lock,
// a failing hook) or was never run must not leave later attaches waiting for it.
class BackgroundDetachEnd {
public:
    // Takes over an entry that was already begun and doesn't begin one itself. It can't be copied,
    // since a second end for one begin could release waiters while another detach still runs.
    explicit BackgroundDetachEnd(BackgroundDetaches::Key key) : key_(std::move(key)) {}
    BackgroundDetachEnd(const BackgroundDetachEnd&) = delete;
    BackgroundDetachEnd& operator=(const BackgroundDetachEnd&) = delete;
    ~BackgroundDetachEnd() { background_detaches().end(key_); }

private:
    BackgroundDetaches::Key key_;
};

boost::asio::awaitable<void> detach_in_background(model::SharedMonitorState state, std::string vehicle_key) {
    // First in the body, so it is destroyed after everything below, whether that returns or
    // throws. Waiting attaches go on only once the failure log is written too.
    const BackgroundDetachEnd ends({state.get(), vehicle_key});
    // The hook is copied out and called after the state is released, because it is given the
    // monitor itself and may need to enter its state.
    auto close = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        return inner.runtime_hooks.close_vehicle_sessions;
    });
    if (close) close(*state, {vehicle_key});
    auto detaching = attach(state, vehicle_key, false);
    auto outcome = co_await std::move(detaching);
    // Nobody waits for this answer: a failure is kept where the operator can read it.
    if (const auto* error = std::get_if<ReplyError>(&outcome)) {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            model::push_log(inner, "warn", "attachment", "remote detach of " + vehicle_key + " failed: " + error->text);
        });
    }
}

}  // namespace

boost::asio::awaitable<Snapshot> attach(model::SharedMonitorState state, std::string vehicle_key, bool attached) {
    // Detaches branch off before the wait below. The background detach comes through here while
    // its own entry is still registered, so waiting first would make it wait for itself.
    if (!attached) {
        auto detaching = detach(std::move(state), std::move(vehicle_key));
        co_return co_await std::move(detaching);
    }
    if (auto running = background_detaches().wait({state.get(), vehicle_key})) {
        // The value received is ignored; all that matters is that the detach is over, whether it
        // succeeded or not.
        auto waiting = vantor::async::async_recv(*running, boost::asio::use_awaitable);
        (void)co_await std::move(waiting);
    }
    auto exchanging = exchange(std::move(state), std::move(vehicle_key), true);
    co_return co_await std::move(exchanging);
}

// Answers without waiting for the vehicle. For an unknown vehicle no flag changes, but the task is
// still started.
model::TessnetMonitorSnapshot tessnet_monitor_detach_entity_inner(const model::SharedMonitorState& state,
                                                                  vantor::async::Executor& executor,
                                                                  const std::string& vehicle_key) {
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        const auto v = inner.vehicles.find(vehicle_key);
        if (v == inner.vehicles.end()) return;
        // The flag and the continuous control are cleared in the same step, so nobody sees a
        // detached vehicle that is still being steered.
        v->second.attached = false;
        v->second.continuous_control.reset();
    });
    // Taken after the flags are cleared and before the task is started, so the answer already
    // shows the vehicle as detached.
    auto snapshot = model::take_monitor_snapshot(*state);
    // Registered before the task starts, so an attach right after this answer waits for it.
    background_detaches().begin({state.get(), vehicle_key});
    // The task gets its own state handle and key, since the references passed in may end before it
    // runs.
    executor.spawn("tessnet-detach", detach_in_background(state, vehicle_key));
    return snapshot;
}

}  // namespace tessnet_monitor::actions
