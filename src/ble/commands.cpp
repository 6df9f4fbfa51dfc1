/*
 * Carries out the commands sent to the BLE worker: handle_command picks the handler by command
 * type, and the handler changes the shared BleInner under its mutex, publishes a snapshot where
 * the state changed and answers the caller. Requests to the device go through run_connected, which
 * borrows the session from the state and puts it back afterwards. The mutex is released while the
 * radio or the device is waited for, so state read before such a wait has to be read again after
 * it. Scans run as detached tasks, tied to the state by a cancel sender, a generation number and a
 * queue that reports their end.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ble/central/queue.hpp"
#include "ble/client/request.hpp"
#include "ble/protocol/responses.hpp"
#include "ble/worker.hpp"

namespace vantor::ble {
namespace {

constexpr std::uint64_t kDeviceRequestTimeoutS = 30;
// Upper limit on waiting for a cancelled scan to finish. ScanStart and Connect go on after it
// whether or not the scan reported.
constexpr std::chrono::seconds kScanStoreWait{2};

using Guard = async::AsyncMutex<BleInner>::Guard;

// Takes the running scan's cancel sender out, tells the task to stop and drops it.
void cancel_scan(BleInner& inner) {
    if (!inner.scan_cancel) return;
    // Moving out of the optional leaves it engaged, so the reset is what marks the scan as
    // cancelled and makes a second call do nothing.
    client::CancelSignal::Sender sender = std::move(*inner.scan_cancel);
    inner.scan_cancel.reset();
    sender.send(true);
}

// Creates the client on first need and keeps it for later commands. A failed creation stores
// nothing, so the next command that needs a client tries again. The caller holds the state lock
// throughout, which keeps two creations from overlapping.
central::Task<central::Expected<client::BleClient>> ensure_client(WorkerEnv& env, BleInner& inner) {
    if (inner.client) co_return *inner.client;
    auto created = co_await client::BleClient::create(*env.manager, env.log);
    if (!created) co_return created.error();
    inner.client = created.value();
    co_return created.value();
}

// Call with the state lock held, as the snapshot is read from the live state. It is also returned,
// so that a handler can reply with exactly what the subscribers were sent.
BleStatusSnapshot broadcast(WorkerEnv& env, const BleInner& inner) {
    BleStatusSnapshot snapshot = inner.snapshot();
    emit(env.status, snapshot);
    return snapshot;
}

// One request on the connected session; a failure at the link or a refusal by the device
// becomes the operator's last error and is broadcast.
// The payload is the caller's named value: gcc 12 destroys temporaries inside a co_await
// operand twice, so none is passed there.
central::Task<central::Expected<protocol::CommandResponse>> run_connected(WorkerEnv& env,
                                                                         const protocol::CommandPayload& payload) {
    // A request that cannot be prepared fails before the session is touched. Like "not connected"
    // below, it goes to the caller only and leaves last_error alone.
    auto prepared = client::prepare_request(payload);
    if (!prepared) co_return prepared.error();
    std::unique_ptr<client::BleSession> session;
    {
        auto inner = co_await env.state->lock();
        // The session is moved out so that the lock is free during a request that may take up to
        // 30 seconds. Until it is put back, anyone who takes the lock finds no session.
        session = std::move(inner->session);
    }
    if (!session) co_return central::error("not connected");
    auto answer = co_await session->run_request_until_final(prepared.value(), kDeviceRequestTimeoutS);
    auto inner = co_await env.state->lock();
    // Goes back before the answer is examined, so a timeout or a refusal does not cost the
    // connection.
    inner->session = std::move(session);
    if (!answer) {
        inner->last_error = answer.error().text;
        broadcast(env, *inner);
        co_return answer.error();
    }
    // The link worked but the device said no: its own text becomes both the stored error and the
    // caller's error.
    if (!answer.value().ok) {
        inner->last_error = answer.value().text;
        broadcast(env, *inner);
        co_return central::error(answer.value().text);
    }
    // Clears the error without a broadcast; the callers publish a snapshot themselves once they
    // have dealt with the data.
    inner->last_error.reset();
    co_return std::move(answer).value();
}

// Data that the device said was fine but that cannot be read is a failure the operator sees.
central::Expected<BleStatusSnapshot> unreadable(WorkerEnv& env, BleInner& inner, const protocol::ProtocolError& fault) {
    // Stored and returned with the same wording. run_connected has cleared last_error by now
    // because the device reported success, so it is set anew here.
    inner.last_error = "unreadable device data: " + fault.text();
    broadcast(env, inner);
    return central::error(*inner.last_error);
}

template <class T>
void reply(Reply<T>& to, central::Expected<T> value) {
    to.send(std::move(value));  // a caller that stopped waiting is no one's concern
}

// Replaces any running scan with a new one. The order matters: cancel the old task, install the
// new sender, generation and queue under one lock, then wait for the old task without the lock and
// launch the new one.
central::Task<void> handle(WorkerEnv& env, cmd::ScanStart& command) {
    auto inner = co_await env.state->lock();
    cancel_scan(*inner);
    auto client = co_await ensure_client(env, *inner);
    if (!client) {
        inner.unlock();
        reply(command.reply, central::Expected<central::Done>(client.error()));
        co_return;
    }
    auto [sender, signal] = client::CancelSignal::make();
    inner->scan_cancel.emplace(std::move(sender));
    inner->scanning = true;
    // Connect looks names up in this list, so devices from the older scan cannot be connected by
    // name until they are found again.
    inner->candidates.clear();
    inner->last_error.reset();
    // From here the older task, if any, is superseded: it ends without touching the state.
    const std::uint64_t generation = ++inner->scan_generation;
    // Fetched before the slot is overwritten: the older task reports its end on its own queue, and
    // the new queue would never carry that report.
    std::shared_ptr<central::AsyncQueue<bool>> previous = inner->scan_stored;
    auto stored = std::make_shared<central::AsyncQueue<bool>>(env.clock);
    inner->scan_stored = stored;
    broadcast(env, *inner);
    inner.unlock();
    // One adapter: the older scan stops the radio as it ends, so the new one starts after.
    if (previous) {
        const central::TimePoint deadline = env.clock->now() + kScanStoreWait;
        // The result is ignored on purpose of the bound: a report and a timeout both let the new
        // scan start.
        co_await previous->pop_until(deadline);
    }

    ScanTask task{std::move(client).value(), command.prefix, command.timeout_secs, signal, env.state,
                  env.status, generation, stored};
    boost::asio::co_spawn(env.clock->executor(), run_scan_task(std::move(task)), boost::asio::detached);
    // Sent once the scan is launched, not when it ends; the caller learns about found devices from
    // the state.
    reply(command.reply, central::Expected<central::Done>(central::Done{}));
}

central::Task<void> handle(WorkerEnv& env, cmd::ScanStop& command) {
    BleStatusSnapshot snapshot;
    {
        auto inner = co_await env.state->lock();
        cancel_scan(*inner);
        // Set here without waiting for the task to end. The candidates and the scan's queue stay,
        // so a following Connect can still wait for the final list and use it.
        inner->scanning = false;
        snapshot = inner->snapshot();
    }
    emit(env.status, snapshot);
    reply(command.reply, central::Expected<central::Done>(central::Done{}));
}

central::Task<void> handle(WorkerEnv& env, cmd::Connect& command) {
    auto inner = co_await env.state->lock();
    cancel_scan(*inner);
    inner->scanning = false;
    if (inner->session) {
        inner.unlock();
        reply(command.reply, central::Expected<BleStatusSnapshot>(central::error("already connected")));
        co_return;
    }
    // A device already shown by a live update is connectable: wait (bounded) for the
    // cancelled scan to store its list before looking the name up.
    if (std::shared_ptr<central::AsyncQueue<bool>> stored = inner->scan_stored) {
        // The lock has to be free during the wait, because the scan task works on the same state
        // and could not store its list otherwise.
        inner.unlock();
        const central::TimePoint deadline = env.clock->now() + kScanStoreWait;
        co_await stored->pop_until(deadline);
        inner = co_await env.state->lock();
    }
    auto client = co_await ensure_client(env, *inner);
    if (!client) {
        inner.unlock();
        reply(command.reply, central::Expected<BleStatusSnapshot>(client.error()));
        co_return;
    }
    // Looked up only after the lock is taken again, so the list includes what the cancelled scan
    // has just stored. An unknown name is reported to the caller and does not become last_error.
    auto found = inner->candidates.find(command.name);
    if (found == inner->candidates.end()) {
        inner.unlock();
        reply(command.reply, central::Expected<BleStatusSnapshot>(
                                 central::error("device '" + command.name + "' is not in the scan list")));
        co_return;
    }
    // Copied, because the list may be cleared or refilled while the lock is free during the
    // connection attempt, which would leave the iterator dangling.
    const client::ScannedDevice device = found->second;
    inner->connecting_name = command.name;
    inner->last_error.reset();
    broadcast(env, *inner);
    inner.unlock();

    auto session = co_await client.value().connect_session(device);
    inner = co_await env.state->lock();
    // Reset before the outcome is examined, so neither success nor failure leaves the state
    // showing an attempt in progress.
    inner->connecting_name.reset();
    if (!session) {
        inner->last_error = session.error().text;
        broadcast(env, *inner);
        inner.unlock();
        reply(command.reply, central::Expected<BleStatusSnapshot>(session.error()));
        co_return;
    }
    inner->session = std::move(session).value();
    // Failures counted against an earlier session must not weigh on the new one.
    inner->heartbeat_failures = 0;
    inner->last_error.reset();
    BleStatusSnapshot snapshot = broadcast(env, *inner);
    inner.unlock();
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

// Forgets what was learned from the device, then closes the session. Without a session it still
// succeeds and replies with the current state. The scan candidates are kept, so the same device
// can be connected again without a new scan.
central::Task<void> handle(WorkerEnv& env, cmd::Disconnect& command) {
    std::unique_ptr<client::BleSession> session;
    {
        auto inner = co_await env.state->lock();
        cancel_scan(*inner);
        inner->scanning = false;
        inner->connecting_name.reset();
        inner->pending_device_name.reset();
        inner->heartbeat_failures = 0;
        inner->device_hostname.reset();
        inner->device_ip.reset();
        inner->device_system.reset();
        inner->wifi_networks.clear();
        // Leaves a null pointer in the state, so the session already counts as gone while it is
        // being closed outside the lock.
        session = std::move(inner->session);
    }
    if (session) {
        // Named first and then awaited, so that no temporary owning the session sits inside the
        // co_await operand; see the gcc 12 note at run_connected.
        auto closing = close_session_bounded(env.clock, std::move(session));
        co_await std::move(closing);
    }
    BleStatusSnapshot snapshot;
    {
        // Read afresh after the close, since the lock was free meanwhile and the state may have
        // moved on.
        auto inner = co_await env.state->lock();
        snapshot = inner->snapshot();
    }
    emit(env.status, snapshot);
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

central::Task<void> handle(WorkerEnv& env, cmd::SetAlias& command) {
    // Checked before anything is sent, so a bad alias needs no connection to be reported and
    // leaves the state untouched.
    if (auto fault = alias_error(command.alias)) {
        reply(command.reply, central::Expected<BleStatusSnapshot>(central::error(*fault)));
        co_return;
    }
    const protocol::CommandPayload payload{protocol::SystemSetAlias{command.alias}};
    auto answer = co_await run_connected(env, payload);
    if (!answer) {
        reply(command.reply, central::Expected<BleStatusSnapshot>(answer.error()));
        co_return;
    }
    auto inner = co_await env.state->lock();
    // Data that cannot be read leaves the pending name as it was; the alias is set.
    if (auto data = answer.value().decode_data<protocol::SetAliasResponseData>()) {
        inner->pending_device_name = data.value().device_name;
    }
    inner->last_error.reset();
    BleStatusSnapshot snapshot = broadcast(env, *inner);
    inner.unlock();
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

central::Task<void> handle(WorkerEnv& env, cmd::QueryDevice& command) {
    const protocol::CommandPayload payload{protocol::SystemStatus{}};
    auto answer = co_await run_connected(env, payload);
    if (!answer) {
        reply(command.reply, central::Expected<BleStatusSnapshot>(answer.error()));
        co_return;
    }
    auto inner = co_await env.state->lock();
    // Decoded under the lock because a failure has to be written to last_error and broadcast in
    // the same step.
    auto data = answer.value().decode_data<protocol::StatusResponseData>();
    if (!data) {
        auto failed = unreadable(env, *inner, data.error());
        inner.unlock();
        reply(command.reply, std::move(failed));
        co_return;
    }
    const protocol::StatusResponseData& status = data.value();
    inner->device_hostname = status.hostname;
    inner->device_system = status.system;
    // The device's own ip wins, then the first listed interface. With neither, the old address is
    // dropped, as it may no longer hold.
    if (status.ip) {
        inner->device_ip = status.ip;
    } else if (!status.interfaces.empty()) {
        inner->device_ip = status.interfaces.front().ipv4;
    } else {
        inner->device_ip.reset();
    }
    // A status without a pending name says nothing about it, so a name stored by SetAlias
    // survives.
    if (status.pending_device_name) inner->pending_device_name = status.pending_device_name;
    BleStatusSnapshot snapshot = broadcast(env, *inner);
    inner.unlock();
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

central::Task<void> handle(WorkerEnv& env, cmd::WifiScan& command) {
    const protocol::CommandPayload payload{protocol::WifiScan{}};
    auto answer = co_await run_connected(env, payload);
    if (!answer) {
        reply(command.reply, central::Expected<BleStatusSnapshot>(answer.error()));
        co_return;
    }
    auto inner = co_await env.state->lock();
    auto data = answer.value().decode_data<protocol::WifiScanResponseData>();
    if (!data) {
        auto failed = unreadable(env, *inner, data.error());
        inner.unlock();
        reply(command.reply, std::move(failed));
        co_return;
    }
    // Cleared only after decoding has succeeded, so an unreadable answer keeps the previous list.
    // The device's order is kept, and networks that share a name stay separate entries.
    inner->wifi_networks.clear();
    for (const protocol::WifiNetwork& network : data.value().networks) {
        inner->wifi_networks.push_back({network.ssid, network.signal, network.channel});
    }
    BleStatusSnapshot snapshot = broadcast(env, *inner);
    inner.unlock();
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

central::Task<void> handle(WorkerEnv& env, cmd::WifiProvision& command) {
    // The password goes to the device only: nothing here logs it or keeps it.
    const protocol::CommandPayload payload{protocol::WifiProvision{command.ssid, command.password}};
    auto answer = co_await run_connected(env, payload);
    if (!answer) {
        reply(command.reply, central::Expected<BleStatusSnapshot>(answer.error()));
        co_return;
    }
    BleStatusSnapshot snapshot;
    {
        auto inner = co_await env.state->lock();
        // Provisioning changes no field of its own; the snapshot is published because
        // run_connected may have cleared last_error.
        snapshot = inner->snapshot();
    }
    emit(env.status, snapshot);
    reply(command.reply, central::Expected<BleStatusSnapshot>(std::move(snapshot)));
}

central::Task<void> handle(WorkerEnv& env, cmd::Status& command) {
    BleStatusSnapshot snapshot;
    {
        auto inner = co_await env.state->lock();
        snapshot = inner->snapshot();
    }
    // Only a read: nothing is emitted, and the reply carries a bare snapshot instead of an
    // Expected because this command has no failure of its own.
    command.reply.send(std::move(snapshot));
}

}  // namespace

// Returns the reason for a refusal, or nothing for a valid alias. "lab1" passes, "Lab1" fails on
// the capital, and nine letters fail on length. The length is counted in bytes, but characters
// outside ASCII are refused by the loop anyway.
std::optional<std::string> alias_error(const std::string& alias) {
    if (alias.empty() || alias.size() > 8) return "alias must be 1 to 8 characters";
    for (const char c : alias) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return "alias must contain only lowercase ASCII letters and digits";
        }
    }
    return std::nullopt;
}

central::Task<void> handle_command(WorkerEnv& env, BleCmd& command) {
    // The overload is chosen by the type held in the variant, so a command type without a handler
    // does not compile. The task keeps references to env and command, which must stay alive until
    // it is done.
    co_await std::visit([&env](auto& variant) { return handle(env, variant); }, command);
}

}  // namespace vantor::ble
