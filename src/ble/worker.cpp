#include "ble/worker.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include <boost/asio/post.hpp>

#include "ble/central/queue.hpp"
#include "ble/client/request.hpp"

namespace vantor::ble {
namespace {

constexpr std::chrono::seconds kHeartbeatPeriod{5};
constexpr std::uint64_t kHeartbeatTimeoutS = 8;
constexpr std::chrono::seconds kDisconnectLimit{2};
constexpr std::uint8_t kHeartbeatFailuresToClose = 3;

// Holds the session in a shared owner for as long as the disconnect runs, also after the
// caller's time limit has given up on it.
central::Task<central::Expected<central::Done>> disconnect_owned(std::shared_ptr<client::BleSession> session) {
    co_return co_await session->disconnect();
}

}  // namespace

BleStatusSnapshot BleInner::snapshot() const {
    BleStatusSnapshot out;
    out.scanning = scanning;
    out.connecting_name = connecting_name;
    if (session) out.connected_name = session->device_name();
    out.pending_device_name = pending_device_name;
    out.candidates = candidates_by_signal(candidates);
    out.last_error = last_error;
    out.device_hostname = device_hostname;
    out.device_ip = device_ip;
    out.device_system = device_system;
    out.wifi_networks = wifi_networks;
    return out;
}

void emit(async::BroadcastSender<BleStatusSnapshot>& status, const BleStatusSnapshot& snapshot) {
    status.send(snapshot);
}

central::Task<void> close_session_bounded(const std::shared_ptr<central::Clock>& clock,
                                          std::unique_ptr<client::BleSession> session) {
    std::shared_ptr<client::BleSession> owned(std::move(session));
    auto deadline = clock->now() + kDisconnectLimit;
    auto operation = disconnect_owned(std::move(owned));
    auto bounded = central::within(clock, deadline, std::move(operation));
    co_await std::move(bounded);
}

central::Task<void> run_heartbeat(WorkerEnv& env) {
    std::unique_ptr<client::BleSession> session;
    {
        auto inner = co_await env.state->lock();
        session = std::move(inner->session);
    }
    if (!session) co_return;
    // A fresh id each time; prepared only when there is a session to send it on.
    auto prepared = client::prepare_request({protocol::LinkHeartbeat{}});
    if (!prepared) {
        auto inner = co_await env.state->lock();
        inner->session = std::move(session);
        co_return;
    }
    auto answer = co_await session->run_request_until_final(prepared.value(), kHeartbeatTimeoutS);
    const bool ok = answer && answer.value().ok;
    if (ok) {
        auto inner = co_await env.state->lock();
        inner->heartbeat_failures = 0;
        inner->session = std::move(session);
        co_return;
    }
    std::uint8_t failures = 0;
    {
        auto inner = co_await env.state->lock();
        if (inner->heartbeat_failures < 255) ++inner->heartbeat_failures;
        failures = inner->heartbeat_failures;
    }
    if (failures < kHeartbeatFailuresToClose) {
        auto inner = co_await env.state->lock();
        inner->session = std::move(session);
        co_return;
    }
    auto closing = close_session_bounded(env.clock, std::move(session));
    co_await std::move(closing);
    auto inner = co_await env.state->lock();
    inner->session.reset();
    inner->pending_device_name.reset();
    inner->heartbeat_failures = 0;
    inner->last_error = "BLE heartbeat failed";
    emit(env.status, inner->snapshot());
}

central::Task<void> run_worker(async::UnboundedReceiver<BleCmd> commands, WorkerEnv env, std::uint32_t seed) {
    // The doorbell ends the loop's wait when a command arrives or the channel ends; the
    // ring comes from the sender's thread and is posted here.
    auto doorbell = std::make_shared<central::AsyncQueue<bool>>(env.clock);
    std::weak_ptr<central::AsyncQueue<bool>> weak_bell = doorbell;
    const central::Executor executor = env.clock->executor();
    commands.set_waker([weak_bell, executor] {
        boost::asio::post(executor, [weak_bell] {
            if (auto bell = weak_bell.lock()) bell->wake();
        });
    });

    std::minstd_rand coin(seed);
    central::TimePoint next_tick = env.clock->now();
    std::optional<BleCmd> held;
    for (;;) {
        if (!held) {
            auto next = commands.try_recv();
            if (next.status == async::RecvStatus::closed) break;
            if (next) held = std::move(*next.value);
        }
        const central::TimePoint now = env.clock->now();
        const bool tick_due = now >= next_tick;
        // Both ready: either may go first, so neither starves the other.
        if (tick_due && (!held || (coin() & 1) != 0)) {
            // A late tick delays the ones after it instead of firing them in a burst.
            next_tick = std::max(next_tick, now) + kHeartbeatPeriod;
            co_await run_heartbeat(env);
            continue;
        }
        if (held) {
            BleCmd command = std::move(*held);
            held.reset();
            co_await handle_command(env, command);
            continue;
        }
        co_await doorbell->pop_until(next_tick);
    }
}

}  // namespace vantor::ble
