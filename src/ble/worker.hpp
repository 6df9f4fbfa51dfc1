#pragma once

// The BLE worker: the commands it takes, the state it owns, its loop with the 5 s
// heartbeat, the command handlers and the scan task. Everything here runs on the BLE
// executor (one thread); only the command channel and the broadcast cross threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/async_mutex.hpp"
#include "async/broadcast.hpp"
#include "async/oneshot.hpp"
#include "async/unbounded.hpp"
#include "ble/central/central.hpp"
#include "ble/client/scan.hpp"
#include "ble/client/session.hpp"
#include "ble/status.hpp"

namespace vantor::ble {

inline constexpr std::uint64_t kStatusCapacity = 32;

template <class T>
using Reply = async::OneshotSender<central::Expected<T>>;
using SnapshotReply = Reply<BleStatusSnapshot>;

namespace cmd {
struct ScanStart {
    std::string prefix;
    std::uint64_t timeout_secs = 0;  // clamped by the caller
    Reply<central::Done> reply;
};
struct ScanStop {
    Reply<central::Done> reply;
};
struct Connect {
    std::string name;
    SnapshotReply reply;
};
struct Disconnect {
    SnapshotReply reply;
};
struct SetAlias {
    std::string alias;
    SnapshotReply reply;
};
struct QueryDevice {
    SnapshotReply reply;
};
struct WifiScan {
    SnapshotReply reply;
};
struct WifiProvision {
    std::string ssid;
    std::optional<std::string> password;
    SnapshotReply reply;
};
struct Status {
    async::OneshotSender<BleStatusSnapshot> reply;
};
}  // namespace cmd

using BleCmd = std::variant<cmd::ScanStart, cmd::ScanStop, cmd::Connect, cmd::Disconnect, cmd::SetAlias,
                            cmd::QueryDevice, cmd::WifiScan, cmd::WifiProvision, cmd::Status>;

struct BleInner {
    std::vector<BleWifiNetwork> wifi_networks;
    std::unique_ptr<client::BleSession> session;  // out of the record while a request runs
    std::optional<std::string> connecting_name;
    std::optional<std::string> pending_device_name;
    std::optional<std::string> last_error;
    std::optional<std::string> device_hostname;
    std::optional<std::string> device_ip;
    std::optional<std::string> device_system;
    std::optional<client::BleClient> client;
    CandidateMap candidates;
    std::optional<client::CancelSignal::Sender> scan_cancel;
    bool scanning = false;
    std::uint8_t heartbeat_failures = 0;
    // Which scan start is the latest: a finishing task of an older one changes nothing.
    std::uint64_t scan_generation = 0;
    // Rung by the latest scan's task when it ends (after storing its list unless a newer
    // scan superseded it); absent when no scan runs.
    std::shared_ptr<central::AsyncQueue<bool>> scan_stored;

    BleStatusSnapshot snapshot() const;
};

using SharedInner = std::shared_ptr<async::AsyncMutex<BleInner>>;

// What the worker and its tasks share.
struct WorkerEnv {
    std::shared_ptr<central::Clock> clock;
    std::shared_ptr<central::Manager> manager;
    client::EventLog log;
    async::BroadcastSender<BleStatusSnapshot> status;
    SharedInner state;
};

// Sends the snapshot to every subscriber; none subscribed drops it.
void emit(async::BroadcastSender<BleStatusSnapshot>& status, const BleStatusSnapshot& snapshot);

// Runs until every command sender is gone. `seed` decides ties between a command and a
// heartbeat that are ready together.
central::Task<void> run_worker(async::UnboundedReceiver<BleCmd> commands, WorkerEnv env, std::uint32_t seed);

central::Task<void> run_heartbeat(WorkerEnv& env);
// Disconnects the session within 2 s; its outcome, a time-out included, is ignored.
central::Task<void> close_session_bounded(const std::shared_ptr<central::Clock>& clock,
                                          std::unique_ptr<client::BleSession> session);
central::Task<void> handle_command(WorkerEnv& env, BleCmd& command);

// The scan task of one scan start; spawned by the worker, stores its list at the end.
struct ScanTask {
    client::BleClient client;
    std::string prefix;
    std::uint64_t timeout_secs = 0;
    std::shared_ptr<client::CancelSignal::State> cancel;
    SharedInner state;
    async::BroadcastSender<BleStatusSnapshot> status;
    std::uint64_t generation = 0;
    std::shared_ptr<central::AsyncQueue<bool>> stored;
};
central::Task<void> run_scan_task(ScanTask task);

// "alias must be 1 to 8 characters" or "alias must contain only lowercase ASCII letters
// and digits"; the length, in bytes, is checked first.
std::optional<std::string> alias_error(const std::string& alias);

}  // namespace vantor::ble
