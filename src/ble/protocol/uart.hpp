#pragma once

// The provisioning device's UART-style service: the station writes its requests to the write
// characteristic and takes the device's frames from the notify one. The one spelling of the
// three UUIDs; a central shows them in this upper-case form.

#include <string_view>

namespace vantor::ble::protocol {

inline constexpr std::string_view kUartServiceUuid = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
inline constexpr std::string_view kUartWriteUuid = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
inline constexpr std::string_view kUartNotifyUuid = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

}  // namespace vantor::ble::protocol
