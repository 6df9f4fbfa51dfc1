#pragma once

// The D-Bus names of BlueZ's objects, shared by the back end and the test server that stands in
// for BlueZ, so the two can never drift apart.

namespace vantor::ble::central::bluez::names {

inline constexpr const char* kBluez = "org.bluez";
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kService = "org.bluez.GattService1";
inline constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kDescriptor = "org.bluez.GattDescriptor1";

}  // namespace vantor::ble::central::bluez::names
