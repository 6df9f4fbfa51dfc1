#pragma once

// The BLE status record the console sees (window event "gcs://ble-session" and the replies
// of the Bluetooth commands), and the order of its candidates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble/client/session.hpp"
#include "record/record.hpp"

namespace vantor::ble {

struct BleCandidate {
    std::string name;
    std::optional<std::int16_t> rssi;
    bool operator==(const BleCandidate&) const = default;
};

constexpr auto describe(record::type_tag<BleCandidate>) {
    using R = BleCandidate;
    using record::field;
    return record::record<R>("BleCandidate", field("name", &R::name), field("rssi", &R::rssi));
}

struct BleWifiNetwork {
    std::string ssid;
    std::int32_t signal = 0;
    std::string channel;
    bool operator==(const BleWifiNetwork&) const = default;
};

constexpr auto describe(record::type_tag<BleWifiNetwork>) {
    using R = BleWifiNetwork;
    using record::field;
    return record::record<R>("BleWifiNetwork", field("ssid", &R::ssid), field("signal", &R::signal),
                             field("channel", &R::channel));
}

// Every text that is absent is written as null, never left out.
struct BleStatusSnapshot {
    bool scanning = false;
    std::optional<std::string> connecting_name;
    std::optional<std::string> connected_name;
    std::optional<std::string> pending_device_name;
    std::vector<BleCandidate> candidates;
    std::optional<std::string> last_error;
    std::optional<std::string> device_hostname;
    std::optional<std::string> device_ip;
    std::optional<std::string> device_system;
    std::vector<BleWifiNetwork> wifi_networks;
    bool operator==(const BleStatusSnapshot&) const = default;
};

constexpr auto describe(record::type_tag<BleStatusSnapshot>) {
    using R = BleStatusSnapshot;
    using record::field;
    return record::record<R>("BleStatusSnapshot", field("scanning", &R::scanning),
                             field("connectingName", &R::connecting_name), field("connectedName", &R::connected_name),
                             field("pendingDeviceName", &R::pending_device_name),
                             field("candidates", &R::candidates), field("lastError", &R::last_error),
                             field("deviceHostname", &R::device_hostname), field("deviceIp", &R::device_ip),
                             field("deviceSystem", &R::device_system), field("wifiNetworks", &R::wifi_networks));
}

// Scan results keyed by the device's name; std::string orders byte by byte, shorter first.
using CandidateMap = std::map<std::string, client::ScannedDevice>;

// Strongest first, no signal strength last, equal strength by name.
std::vector<BleCandidate> candidates_by_signal(const CandidateMap& candidates);
// In the map's name order, as a running scan reports them.
std::vector<BleCandidate> candidates_by_name(const CandidateMap& candidates);

nlohmann::ordered_json to_json(const BleStatusSnapshot& snapshot);

}  // namespace vantor::ble

VANTOR_RECORD_EXTERN_WRITERS(vantor::ble::BleStatusSnapshot);
