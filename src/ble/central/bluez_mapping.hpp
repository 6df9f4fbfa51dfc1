#pragma once

// The pure part of the BlueZ back end: how BlueZ's D-Bus objects and texts map onto the
// central interface. No bus is needed, so these are tested by tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/central/central.hpp"

namespace vantor::ble::central::bluez {

// GattCharacteristic1 "Flags" to the GATT property bits (write-without-response 0x04,
// write 0x08, notify 0x10, indicate 0x20; the others are not used here).
std::uint8_t property_bits(const std::vector<std::string>& flags);

// The adapter the program uses: the first object path with org.bluez.Adapter1, in path order.
std::optional<std::string> first_adapter(std::vector<std::string> adapter_paths);

// Whether an object path lies under a device ("/org/bluez/hci0/dev_AA_BB/service0010/char0012").
bool is_under(std::string_view path, std::string_view parent);

// The peripheral id of a Device1 path is the path itself.
inline PeripheralId peripheral_id(std::string_view device_path) { return PeripheralId(device_path); }

// A D-Bus error as the text passed on: BlueZ's NotConnected and a vanished object say
// "not connected", so the session treats them as a link already gone.
std::string error_text(std::string_view error_name, std::string_view message);

// WriteValue's "type" option.
inline std::string_view write_type_option(WriteType type) {
    return type == WriteType::with_response ? "request" : "command";
}

// Device1 properties seen in a scan; "Name", never the user-set "Alias".
PeripheralProperties device_properties(const std::optional<std::string>& name, const std::optional<std::int16_t>& rssi);

}  // namespace vantor::ble::central::bluez
