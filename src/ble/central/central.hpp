#pragma once

// The BLE central interface the client session and the scan use: adapters, their event
// streams and scans, peripherals with their properties, GATT connection, characteristics,
// notifications and writes. The simulated peripheral (`simulated.hpp`) implements it; the
// BlueZ back end has its mappings in `bluez_mapping.hpp`. Every operation
// is awaited on the BLE executor; failures are texts, passed on unchanged.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ble/central/clock.hpp"
#include "ble/central/expected.hpp"
#include "ble/central/queue.hpp"

namespace vantor::ble::central {

template <class T>
using Task = boost::asio::awaitable<T>;

// A 128-bit UUID, shown in the upper-case hyphenated form "6E400001-B5A3-F393-E0A9-E50E24DCCA9E".
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);  // either case
    std::string text() const;
    auto operator<=>(const Uuid&) const = default;
};

// GATT characteristic property bits.
inline constexpr std::uint8_t kPropertyWriteWithoutResponse = 0x04;
inline constexpr std::uint8_t kPropertyWrite = 0x08;
inline constexpr std::uint8_t kPropertyNotify = 0x10;
inline constexpr std::uint8_t kPropertyIndicate = 0x20;

struct CharacteristicInfo {
    Uuid uuid;
    Uuid service_uuid;
    std::uint8_t properties = 0;
    std::vector<Uuid> descriptors;
    bool operator==(const CharacteristicInfo&) const = default;
};

struct Notification {
    Uuid characteristic;
    std::string value;
};

struct PeripheralProperties {
    std::optional<std::string> local_name;
    std::optional<std::int16_t> rssi;
};

enum class WriteType { with_response, without_response };

using PeripheralId = std::string;

struct CentralEvent {
    enum class Kind { device_discovered, device_updated, other };
    Kind kind = Kind::other;
    PeripheralId id;
};

using NotificationStream = std::shared_ptr<AsyncQueue<Notification>>;
using EventStream = std::shared_ptr<AsyncQueue<CentralEvent>>;

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual PeripheralId id() const = 0;
    virtual std::shared_ptr<Clock> clock() const = 0;
    virtual Task<Expected<std::optional<PeripheralProperties>>> properties() = 0;

    virtual Task<Expected<Done>> connect() = 0;
    virtual Task<Expected<Done>> discover_services() = 0;
    virtual std::vector<CharacteristicInfo> characteristics() const = 0;
    virtual Task<Expected<Done>> subscribe(const CharacteristicInfo& characteristic) = 0;
    virtual Task<Expected<Done>> unsubscribe(const CharacteristicInfo& characteristic) = 0;
    // Every notification of the peripheral from now on; the stream ends when the link goes.
    virtual Task<Expected<NotificationStream>> notifications() = 0;
    virtual Task<Expected<Done>> write(const CharacteristicInfo& characteristic, std::string bytes,
                                       WriteType type) = 0;
    virtual Task<Expected<bool>> is_connected() = 0;
    virtual Task<Expected<Done>> disconnect() = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;

    virtual std::shared_ptr<Clock> clock() const = 0;
    // Opened before the scan starts; sees the events from then on.
    virtual Task<Expected<EventStream>> events() = 0;
    virtual Task<Expected<Done>> start_scan() = 0;  // no service filter
    virtual Task<Expected<Done>> stop_scan() = 0;
    virtual Task<Expected<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) = 0;
};

class Manager {
public:
    virtual ~Manager() = default;
    // Empty when there is no bus, no Bluetooth service or no adapter.
    virtual Task<Expected<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace vantor::ble::central
