/*
 * Turns BlueZ's flag lists, object paths and D-Bus errors into the values the central interface
 * works with, in free functions that share no state.
 */
#include "ble/central/bluez_mapping.hpp"

#include <algorithm>

namespace vantor::ble::central::bluez {

std::uint8_t property_bits(const std::vector<std::string>& flags) {
    std::uint8_t bits = 0;
    for (const std::string& flag : flags) {
        if (flag == "write-without-response") bits |= kPropertyWriteWithoutResponse;
        if (flag == "write") bits |= kPropertyWrite;
        if (flag == "notify") bits |= kPropertyNotify;
        if (flag == "indicate") bits |= kPropertyIndicate;
    }
    return bits;
}

std::optional<std::string> first_adapter(std::vector<std::string> adapter_paths) {
    if (adapter_paths.empty()) return std::nullopt;
    // The order is that of the characters, not of the numbers: hci10 comes before hci2.
    return *std::min_element(adapter_paths.begin(), adapter_paths.end());
}

bool is_under(std::string_view path, std::string_view parent) {
    // The size test comes first so that the index stays in range. The slash keeps siblings out:
    // "dev_AAB/service0010" starts with "dev_AA", but its next character is 'B'.
    return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '/';
}

std::string error_text(std::string_view error_name, std::string_view message) {
    if (error_name == "org.bluez.Error.NotConnected") return "not connected: " + std::string(message);
    if (error_name == "org.freedesktop.DBus.Error.UnknownObject" ||
        error_name == "org.freedesktop.DBus.Error.UnknownMethod") {
        return "not connected: the device is gone (" + std::string(message) + ")";
    }
    // An error without text gives its bare name, with no trailing colon.
    if (message.empty()) return std::string(error_name);
    return std::string(error_name) + ": " + std::string(message);
}

PeripheralProperties device_properties(const std::optional<std::string>& name, const std::optional<std::int16_t>& rssi) {
    return PeripheralProperties{name, rssi};
}

}  // namespace vantor::ble::central::bluez
