#pragma once

// Where the BLE client's structured events go: the tracing log by default. Each event is one
// record whose message is the event name, with device_name and rssi first.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"

namespace vantor::ble::client {

using EventSink = std::function<void(diagnostics::Level, const nlohmann::ordered_json&)>;

class EventLog {
public:
    EventLog();  // the tracing log
    explicit EventLog(EventSink sink) : sink_(std::move(sink)) {}

    // {"message": event, "device_name": ..., "rssi": ..., fields...}
    void write(std::string_view event, std::string_view device_name, std::optional<std::int16_t> rssi,
               const nlohmann::ordered_json& fields = nlohmann::ordered_json::object(),
               diagnostics::Level level = diagnostics::Level::info) const;
    // A record with only the given fields after the message.
    void write_fields(std::string_view event, const nlohmann::ordered_json& fields,
                      diagnostics::Level level = diagnostics::Level::info) const;
    void message(std::string_view text, diagnostics::Level level = diagnostics::Level::info) const;

private:
    EventSink sink_;
};

}  // namespace vantor::ble::client
