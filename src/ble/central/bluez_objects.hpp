#pragma once

// What the BlueZ back end knows of org.bluez's objects: adapters, devices, GATT services,
// characteristics and descriptors, kept current from GetManagedObjects and the
// InterfacesAdded, InterfacesRemoved and PropertiesChanged signals. Listeners hear of
// device changes and characteristic values; they run inside the bus pump and only queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble/central/bluez_bus.hpp"

namespace vantor::ble::central::bluez {

struct DeviceRecord {
    std::string adapter;
    std::optional<std::string> name;  // "Name"; the user-set "Alias" is never read
    std::optional<std::int16_t> rssi;
    bool connected = false;
    bool services_resolved = false;
};

struct ServiceRecord {
    std::string uuid;
    std::string device;
};

struct CharacteristicRecord {
    std::string uuid;
    std::string service;
    std::vector<std::string> flags;
};

struct DescriptorRecord {
    std::string uuid;
    std::string characteristic;
};

struct ObjectChange {
    enum class Kind { device_added, device_changed, device_removed, value, gone };
    Kind kind = Kind::gone;
    std::string path;   // the device, or the characteristic of a value
    std::string value;  // the bytes of a value
};

class ObjectTree : public std::enable_shared_from_this<ObjectTree> {
public:
    explicit ObjectTree(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

    // Subscribes to org.bluez's signals, then reads every object it has.
    Task<Expected<Done>> start();
    // False once the bus closed or org.bluez left it: the next use starts afresh.
    bool current() const { return current_ && bus_->is_open(); }

    const std::shared_ptr<Bus>& bus() const { return bus_; }
    std::vector<std::string> adapters() const { return {adapters_.begin(), adapters_.end()}; }
    const std::map<std::string, DeviceRecord>& devices() const { return devices_; }
    const DeviceRecord* device(const std::string& path) const;
    const std::map<std::string, ServiceRecord>& services() const { return services_; }
    const std::map<std::string, CharacteristicRecord>& characteristics() const { return characteristics_; }
    const std::map<std::string, DescriptorRecord>& descriptors() const { return descriptors_; }

    using Listener = std::function<void(const ObjectChange&)>;
    // The listener is dropped with the returned token.
    std::shared_ptr<void> listen(Listener listener);

    // Applies messages of the kinds org.bluez sends (public for the parsing tests).
    int apply_managed_objects(sd_bus_message* reply);
    int apply_interfaces_added(sd_bus_message* signal);
    int apply_interfaces_removed(sd_bus_message* signal);
    int apply_properties_changed(sd_bus_message* signal);

private:
    int read_interfaces(const std::string& path, sd_bus_message* message, bool announce);
    void forget(const std::string& path, const std::string& interface);
    void publish(const ObjectChange& change);
    void lose_everything();

    std::shared_ptr<Bus> bus_;
    bool current_ = false;
    std::set<std::string> adapters_;
    std::map<std::string, DeviceRecord> devices_;
    std::map<std::string, ServiceRecord> services_;
    std::map<std::string, CharacteristicRecord> characteristics_;
    std::map<std::string, DescriptorRecord> descriptors_;
    std::uint64_t next_listener_ = 0;
    std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace vantor::ble::central::bluez
