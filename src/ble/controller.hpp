#pragma once

// The program's one owner of Bluetooth provisioning: `start` runs the worker on its own
// thread "gcs-ble"; every method sends one command to it and awaits the reply. Methods may
// be awaited on any executor and from many tasks at once; the worker runs the commands one
// at a time in the order they were sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/broadcast.hpp"
#include "async/unbounded.hpp"
#include "ble/central/central.hpp"
#include "ble/client/event_log.hpp"
#include "ble/status.hpp"
#include "ble/worker.hpp"

namespace vantor::ble {

inline constexpr std::string_view kWorkerGone = "BLE worker is not running";
inline constexpr std::uint64_t kScanDefaultS = 20;
inline constexpr std::uint64_t kScanMinS = 3;
inline constexpr std::uint64_t kScanMaxS = 60;

// The scan time the worker is given: 3 to 60 s, 20 s when none was asked for.
std::uint64_t clamp_scan_timeout_s(std::optional<std::uint64_t> timeout_secs);

// Makes the BLE back end on the worker's thread, from the worker's clock.
using ManagerFactory = std::function<std::shared_ptr<central::Manager>(std::shared_ptr<central::Clock>)>;

class BleController {
public:
    // Spawns the detached "gcs-ble" thread; a failure to create it or its executor ends the
    // program ("BLE thread: ..." or "BLE runtime: ...").
    static BleController start(ManagerFactory make_manager, client::EventLog log = client::EventLog());

    // The worker as a task on the clock's executor (the body of the thread, and the tests).
    static BleController launch(std::shared_ptr<central::Clock> clock, std::shared_ptr<central::Manager> manager,
                                client::EventLog log, std::uint32_t seed);

    // A controller over a channel whose worker end is given back to the caller, who may run
    // it or drop it.
    BleController(async::UnboundedSender<BleCmd> commands, async::BroadcastSender<BleStatusSnapshot> status)
        : commands_(std::move(commands)), status_(std::move(status)) {}

    async::BroadcastReceiver<BleStatusSnapshot> subscribe() const { return status_.subscribe(); }

    central::Task<central::Expected<central::Done>> scan_start(std::string prefix,
                                                               std::optional<std::uint64_t> timeout_secs) const;
    central::Task<central::Expected<central::Done>> scan_stop() const;
    central::Task<central::Expected<BleStatusSnapshot>> connect(std::string name) const;
    central::Task<central::Expected<BleStatusSnapshot>> disconnect() const;
    central::Task<central::Expected<BleStatusSnapshot>> set_alias(std::string alias) const;
    central::Task<central::Expected<BleStatusSnapshot>> query_device() const;
    central::Task<central::Expected<BleStatusSnapshot>> wifi_scan() const;
    central::Task<central::Expected<BleStatusSnapshot>> wifi_provision(std::string ssid,
                                                                       std::optional<std::string> password) const;
    central::Task<central::Expected<BleStatusSnapshot>> status() const;

private:
    async::UnboundedSender<BleCmd> commands_;
    async::BroadcastSender<BleStatusSnapshot> status_;
};

}  // namespace vantor::ble
