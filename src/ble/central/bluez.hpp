#pragma once

// The BlueZ back end of the central interface: org.bluez on the system D-Bus through
// sd-bus, watched by Asio on the BLE executor. The first Adapter1 in path order is the one
// used; scans set the "le" transport filter and report InterfacesAdded and PropertiesChanged
// of Device1 as events, plus the devices already known when the scan starts; peripherals
// connect with Connect and are ready once ServicesResolved holds.

#include <optional>
#include <string>

#include "ble/central/central.hpp"

namespace vantor::ble::central::bluez {

class ObjectTree;

class BluezManager final : public Manager {
public:
    // `bus_address` none: the system bus. Nothing is opened until adapters are asked for.
    explicit BluezManager(Executor executor, std::optional<std::string> bus_address = std::nullopt);
    ~BluezManager() override;

    // In path order; empty when there is no bus, no org.bluez on it or no adapter.
    Task<Expected<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

private:
    Executor executor_;
    std::optional<std::string> bus_address_;
    std::shared_ptr<ObjectTree> tree_;
};

}  // namespace vantor::ble::central::bluez
