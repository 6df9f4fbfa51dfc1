#pragma once

// Test doubles at the D-Bus boundary: a private dbus-daemon on a socket of its own, and a
// small org.bluez object server on it (ObjectManager, Adapter1, Device1, GattService1,
// GattCharacteristic1, GattDescriptor1) that answers the calls the BlueZ back end makes
// and emits the signals BlueZ would. The server runs on its own thread; every public
// member may be called from the test's thread.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

namespace vantor::ble::central::testing {

// A dbus-daemon of the test's own, listening on a socket in a fresh temporary folder.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
};

struct ObjectPath {
    std::string path;
};
struct Bytes {
    std::string data;
};
using Value = std::variant<std::string, ObjectPath, std::int16_t, bool, std::vector<std::string>, Bytes>;
using Properties = std::map<std::string, Value>;

struct FakeWrite {
    std::string path;
    std::string bytes;
    std::string type;  // the "type" option
};

inline constexpr const char* kUartService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* kUartWrite = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* kUartNotify = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

class FakeBluez {
public:
    explicit FakeBluez(const std::string& address);
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    // Objects; adding or removing one emits InterfacesAdded or InterfacesRemoved.
    void add_adapter(const std::string& path);
    void add_device(const std::string& path, std::optional<std::string> name, std::optional<std::int16_t> rssi,
                    std::optional<std::string> alias = std::nullopt);
    // The UART service of a device with these flags, added when the device connects
    // (with a client configuration descriptor on the notify characteristic); the device
    // side answers writes to the write characteristic on the notify characteristic.
    void set_uart(const std::string& device, std::vector<std::string> write_flags,
                  std::vector<std::string> notify_flags);
    void remove_object(const std::string& path);
    // Emit PropertiesChanged (an unset property is listed as invalidated).
    void set(const std::string& path, const std::string& interface, const std::string& property, Value value);
    void unset(const std::string& path, const std::string& interface, const std::string& property);
    // Any method of this name answers with this D-Bus error.
    void refuse(const std::string& member, const std::string& error_name, const std::string& message);
    // Gives up the name org.bluez, as a stopped Bluetooth service does.
    void leave();

    std::vector<FakeWrite> writes();
    std::vector<std::string> calls();  // "Member path", in order
    std::optional<std::string> discovery_transport();

private:
    struct Object {
        std::map<std::string, Properties> interfaces;
    };
    struct Uart {
        std::vector<std::string> write_flags;
        std::vector<std::string> notify_flags;
    };

    void run(std::function<void()> task);
    void loop();
    static int on_message(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int handle(sd_bus_message* m);
    int handle_characteristic(sd_bus_message* m, const std::string& path, const std::string& member);
    void add_object(const std::string& path, const std::string& interface, Properties properties);
    void emit_changed(const std::string& path, const std::string& interface, const std::string& property, bool present);
    void connect_device(const std::string& path);
    void answer(const std::string& notify_path, const std::string& request);
    std::string device_of(const std::string& path) const;

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;

    // Server thread only.
    std::map<std::string, Object> objects_;
    std::map<std::string, Uart> uarts_;
    std::map<std::string, std::pair<std::string, std::string>> refusals_;
    std::vector<FakeWrite> writes_;
    std::vector<std::string> calls_;
    std::optional<std::string> transport_;
};

}  // namespace vantor::ble::central::testing
