#pragma once

// A simulated BLE peripheral in-process, for the tests and for the program's runs under
// Xvfb (only under the test switch, see README.md): it advertises a name and signal
// strength on a schedule, offers the UART service with chosen property bits, answers the
// nine commands through the protocol's device side, records every write, and has knobs for
// the faults a real device or link shows. Its clock is the one given.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/central/central.hpp"
#include "ble/protocol/command_response.hpp"
#include "ble/protocol/responses.hpp"
#include "ble/protocol/uart.hpp"

namespace vantor::ble::central {

using protocol::kUartNotifyUuid;
using protocol::kUartServiceUuid;
using protocol::kUartWriteUuid;

// One advertisement, `after` the start of the scan.
struct Advertisement {
    std::chrono::milliseconds after{0};
    std::optional<std::string> name;
    std::optional<std::int16_t> rssi;
};

enum class ChunkOrder { in_order, reversed, reversed_with_repeat };
enum class ChunkForm { current, older };

struct SimulatedFaults {
    std::size_t unanswered_requests = 0;  // the next N requests get no answer at all
    std::size_t foreign_answers = 0;      // the next N answers carry another id
    bool not_ok = false;                  // answers say ok false, "FAILED"
    std::size_t bad_frames = 0;           // N frames that are not JSON before the next answer
    bool accepted_first = false;          // an "accepted", non-final answer before each result
    ChunkOrder chunk_order = ChunkOrder::in_order;
    ChunkForm chunk_form = ChunkForm::current;
    bool chunks_without_ack = false;      // "ack_required": false
    bool index_zero_chunk = false;        // one extra chunk with index 0 before the others
    bool foreign_characteristic = false;  // every frame also comes first on another characteristic
    bool refuse_write_with_response = false;
    bool refuse_write_without_response = false;
    std::optional<std::size_t> link_lost_after_requests;  // the link drops after N requests
    bool hanging_disconnect = false;
    std::chrono::milliseconds connect_delay{0};  // a connect takes this long on the layer's clock
    std::optional<std::string> unsubscribe_error;  // unsubscribe fails with this text
    std::string refusal_text = "the device refused";  // the "text" of answers that say ok false
    bool unreadable_data = false;  // successful answers carry "data" of no command's form
    std::optional<std::string> properties_error;  // reading the advertised properties fails with this text
};

struct RecordedWrite {
    Uuid characteristic;
    std::string bytes;
    WriteType type = WriteType::with_response;
};

struct SimulatedDeviceState {
    std::string device_name = "kestrane-ab12";
    std::optional<std::string> alias;
    std::vector<protocol::WifiNetwork> networks;
    std::vector<protocol::WifiProfile> profiles;
    // What "system.status" reports beyond the name and alias.
    std::optional<std::string> ip;
    std::vector<protocol::StatusInterfaceIpv4> interfaces = {
        {"wlan0", protocol::StatusInterfaceKind::wifi, "192.168.4.1"}};
    std::optional<std::string> pending_device_name;
    // Commands this device's firmware does not know: answered "unknown command: <cmd>".
    std::vector<std::string> unknown_commands;
};

class SimulatedPeripheral final : public Peripheral, public std::enable_shared_from_this<SimulatedPeripheral> {
public:
    SimulatedPeripheral(PeripheralId id, std::shared_ptr<Clock> clock);
    ~SimulatedPeripheral() override;

    // The UART service with these property bits on the write and notify characteristics.
    void set_uart_properties(std::uint8_t write_bits, std::uint8_t notify_bits);
    void set_characteristics(std::vector<CharacteristicInfo> characteristics) { characteristics_ = std::move(characteristics); }
    void set_schedule(std::vector<Advertisement> schedule) { schedule_ = std::move(schedule); }
    void set_delays(std::chrono::milliseconds per_write, std::chrono::milliseconds per_notification) {
        write_delay_ = per_write;
        notify_delay_ = per_notification;
    }
    SimulatedFaults& faults() { return faults_; }
    SimulatedDeviceState& device() { return device_; }
    const std::vector<RecordedWrite>& writes() const { return writes_; }
    // Sends a frame now, as the device would on its own.
    void notify(std::string frame, std::optional<Uuid> characteristic = std::nullopt);
    // Drops the link: notifications end, writes fail.
    void lose_link();
    // Lets disconnects held by the hanging fault finish, so nothing waits on them for ever.
    void release_hung_disconnects();
    // The responses this device answers a request with, before faults of the link.
    std::vector<protocol::CommandResponse> answers_to(std::string_view request);
    bool connected() const { return connected_; }
    // How many connects have completed; readable from any thread.
    int connects() const { return connects_.load(); }

    PeripheralId id() const override { return id_; }
    std::shared_ptr<Clock> clock() const override { return clock_; }
    Task<Expected<std::optional<PeripheralProperties>>> properties() override;
    Task<Expected<Done>> connect() override;
    Task<Expected<Done>> discover_services() override;
    std::vector<CharacteristicInfo> characteristics() const override;
    Task<Expected<Done>> subscribe(const CharacteristicInfo& characteristic) override;
    Task<Expected<Done>> unsubscribe(const CharacteristicInfo& characteristic) override;
    Task<Expected<NotificationStream>> notifications() override;
    Task<Expected<Done>> write(const CharacteristicInfo& characteristic, std::string bytes, WriteType type) override;
    Task<Expected<bool>> is_connected() override;
    Task<Expected<Done>> disconnect() override;

    // Called by the adapter while it scans.
    void advertise(const Advertisement& advertisement);
    const std::vector<Advertisement>& schedule() const { return schedule_; }

private:
    std::vector<std::string> frames_for(const protocol::CommandResponse& response);
    void send_later(std::vector<std::pair<Uuid, std::string>> frames);

    PeripheralId id_;
    std::shared_ptr<Clock> clock_;
    std::vector<Advertisement> schedule_;
    std::optional<PeripheralProperties> properties_;
    std::vector<CharacteristicInfo> characteristics_;
    std::chrono::milliseconds write_delay_{0};
    std::chrono::milliseconds notify_delay_{0};
    SimulatedFaults faults_;
    SimulatedDeviceState device_;
    std::vector<RecordedWrite> writes_;
    std::vector<NotificationStream> streams_;
    bool connected_ = false;
    bool services_known_ = false;
    bool subscribed_ = false;
    std::size_t requests_ = 0;
    TimePoint next_send_{};
    std::vector<std::shared_ptr<ClockTimer>> timers_;
    std::vector<std::shared_ptr<AsyncQueue<bool>>> hung_;  // disconnects that never end
    std::atomic<int> connects_{0};
};

class SimulatedAdapter final : public Adapter, public std::enable_shared_from_this<SimulatedAdapter> {
public:
    explicit SimulatedAdapter(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    std::shared_ptr<SimulatedPeripheral> add_peripheral(PeripheralId id);

    std::shared_ptr<Clock> clock() const override { return clock_; }
    Task<Expected<EventStream>> events() override;
    Task<Expected<Done>> start_scan() override;
    Task<Expected<Done>> stop_scan() override;
    Task<Expected<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) override;
    bool scanning() const { return scanning_; }

private:
    void publish(CentralEvent event);

    std::shared_ptr<Clock> clock_;
    std::map<PeripheralId, std::shared_ptr<SimulatedPeripheral>> peripherals_;
    std::vector<std::weak_ptr<AsyncQueue<CentralEvent>>> subscribers_;
    std::vector<std::shared_ptr<ClockTimer>> adverts_;
    bool scanning_ = false;
};

class SimulatedManager final : public Manager {
public:
    void add_adapter(std::shared_ptr<SimulatedAdapter> adapter) { adapters_.push_back(std::move(adapter)); }
    Task<Expected<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

private:
    std::vector<std::shared_ptr<SimulatedAdapter>> adapters_;
};

}  // namespace vantor::ble::central
