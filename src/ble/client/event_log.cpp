/*
 * Builds one ordered JSON record per event and passes it to the sink, with the message set first
 * so that it leads the output.
 */
#include "ble/client/event_log.hpp"

namespace vantor::ble::client {

EventLog::EventLog()
    : sink_([](diagnostics::Level level, const nlohmann::ordered_json& fields) {
          diagnostics::log_event(level, "vantor_gcs::ble::client", fields);
      }) {}

void EventLog::write(std::string_view event, std::string_view device_name, std::optional<std::int16_t> rssi,
                     const nlohmann::ordered_json& fields, diagnostics::Level level) const {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["message"] = event;
    record["device_name"] = device_name;
    // An unknown signal strength is written as null, so the key is present in each record made
    // here.
    record["rssi"] = rssi ? nlohmann::ordered_json(*rssi) : nlohmann::ordered_json();
    // A field named like an earlier key, such as "rssi", replaces that value but keeps its place.
    for (const auto& [key, value] : fields.items()) record[key] = value;
    sink_(level, record);
}

void EventLog::write_fields(std::string_view event, const nlohmann::ordered_json& fields,
                            diagnostics::Level level) const {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["message"] = event;
    for (const auto& [key, value] : fields.items()) record[key] = value;
    sink_(level, record);
}

void EventLog::message(std::string_view text, diagnostics::Level level) const {
    sink_(level, nlohmann::ordered_json{{"message", text}});
}

}  // namespace vantor::ble::client
