#pragma once

// The desktop side of the provisioning link to one peripheral: connect over the Nordic UART
// Service, then exchange the command protocol with up to three attempts per request,
// matching answers by request id, acknowledging every acknowledged chunk and every complete
// response, and writing with a fallback to a write without response.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ble/central/central.hpp"
#include "ble/client/decoder.hpp"
#include "ble/client/event_log.hpp"
#include "ble/client/qos.hpp"
#include "ble/client/request.hpp"
#include "ble/client/trace.hpp"

namespace vantor::ble::client {

inline constexpr int kAttemptsPerRequest = 3;
inline constexpr std::uint64_t kAttemptWaitCapS = 3;
// Notifications that queue while no wait reads them (between requests): the oldest go
// first past this many, so a chatty or hostile peripheral cannot grow the queue.
inline constexpr std::size_t kMaxQueuedNotifications = 256;
// Dropped notifications are logged ("ble.session.notifications_dropped", a warning) at most
// once per this long, each line counting what was dropped since the one before; the rest is
// summed up when the session disconnects.
inline constexpr std::chrono::seconds kDroppedNotificationsLogInterval{10};

struct ScannedDevice {
    std::string name;  // the stable identity
    std::optional<std::int16_t> rssi;
    std::shared_ptr<central::Peripheral> peripheral;
};

class BleSession {
public:
    static central::Task<central::Expected<std::unique_ptr<BleSession>>> connect(
        std::shared_ptr<central::Peripheral> peripheral, std::string device_name, std::optional<std::int16_t> rssi,
        EventLog log = EventLog());

    const std::string& device_name() const { return link_->device_name; }
    std::optional<std::int16_t> rssi() const { return link_->rssi; }

    // Unsubscribe, ask whether connected, disconnect; an already-gone link is success. The
    // caller bounds it in time.
    central::Task<central::Expected<central::Done>> disconnect();

    // The next complete response, acknowledging as it goes, within whole seconds.
    central::Task<central::Expected<protocol::CommandResponse>> next_event(std::uint64_t timeout_s);
    central::Task<central::Expected<protocol::CommandResponse>> next_event_traced(std::uint64_t timeout_s,
                                                                                  const TraceSink& sink);
    // The first response carrying the request's id, whatever its phase.
    central::Task<central::Expected<protocol::CommandResponse>> send_request_reliably(const PreparedRequest& request,
                                                                                      std::uint64_t timeout_s);
    // The request's final response; `on_dropped` sees every response passed over.
    central::Task<central::Expected<protocol::CommandResponse>> run_request_until_final(
        const PreparedRequest& request, std::uint64_t timeout_s,
        std::function<void(const protocol::CommandResponse&)> on_dropped = {});

private:
    BleSession() = default;
    void log(std::string_view event, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object(),
             diagnostics::Level level = diagnostics::Level::info) const {
        link_->log.write(event, link_->device_name, link_->rssi, fields, level);
    }
    // Logs the notifications the queue dropped since the last line: at once the first time,
    // then at most once per interval, or whenever `now_anyway`.
    void note_dropped_notifications(bool now_anyway);
    central::Task<central::Expected<central::Notification>> next_notification(std::optional<central::TimePoint> deadline,
                                                                             std::uint64_t timeout_s);
    // The response a notification completed, an error that ends the wait, or none to go on.
    central::Task<std::optional<central::Expected<protocol::CommandResponse>>> handle_notification(
        const central::Notification& notification, std::optional<central::TimePoint> deadline, std::uint64_t timeout_s,
        const TraceSink& sink);
    // Traces an acknowledgement as it will be written; with a sink only.
    void trace_ack(const TraceSink& sink, TransmitKind kind, const std::string& bytes) const;

    // Name, signal strength and log, shared with acknowledgement writes that outlive their
    // wait; the peripheral handle and the characteristic records are copied into them.
    SharedLink link_;
    std::shared_ptr<central::Peripheral> peripheral_;
    central::NotificationStream notifications_;
    std::size_t dropped_logged_ = 0;
    std::optional<central::TimePoint> dropped_logged_at_;
    ResponseDecoder decoder_;
    central::CharacteristicInfo write_characteristic_;
    central::CharacteristicInfo notify_characteristic_;
};

// The one adapter the program uses.
class BleClient {
public:
    static central::Task<central::Expected<BleClient>> create(central::Manager& manager, EventLog log = EventLog());

    central::Adapter& adapter() const { return *adapter_; }
    const EventLog& log() const { return log_; }

    central::Task<central::Expected<std::unique_ptr<BleSession>>> connect_session(const ScannedDevice& device) const;

private:
    BleClient(std::shared_ptr<central::Adapter> adapter, EventLog log)
        : adapter_(std::move(adapter)), log_(std::move(log)) {}

    std::shared_ptr<central::Adapter> adapter_;
    EventLog log_;
};

}  // namespace vantor::ble::client
