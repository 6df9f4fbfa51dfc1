/*
 * Implements manager, adapter and peripheral on top of a shared ObjectTree. The manager opens the
 * bus, starts the tree and wraps its adapter paths; an adapter hands out peripherals, and both
 * listen to the tree and turn its changes into queue pushes. Commands go the other way, as method
 * calls on the tree's bus. For a peripheral the order is connect, discover_services, then
 * subscribe, unsubscribe or write, since those three look their target up in the list that
 * discovery fills.
 */
#include "ble/central/bluez.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>

#include "ble/central/bluez_mapping.hpp"
#include "ble/central/bluez_names.hpp"
#include "ble/central/bluez_objects.hpp"

namespace vantor::ble::central::bluez {
namespace {

using namespace names;

// How long a connected device may take to resolve its services.
constexpr std::chrono::seconds kServicesResolveS{30};

Error not_connected() { return error("not connected"); }

// Appends {key: <string>} as one a{sv} dictionary.
int append_string_option(sd_bus_message* m, const char* key, std::string_view value) {
    // The view need not end in a null byte, which sd-bus expects, hence the copy. The 1 is the
    // number of dictionary entries, so "Transport" and "le" give {"Transport": <"le">}.
    const std::string text(value);
    return sd_bus_message_append(m, "a{sv}", 1, key, "s", text.c_str());
}

class BluezPeripheral final : public Peripheral, public std::enable_shared_from_this<BluezPeripheral> {
public:
    BluezPeripheral(std::shared_ptr<ObjectTree> tree, std::string path, std::shared_ptr<Clock> clock)
        : tree_(std::move(tree)), path_(std::move(path)), clock_(std::move(clock)) {}

    // Kept out of the constructor because weak_from_this is empty until a shared_ptr owns the
    // object. The listener holds a weak pointer, since a strong one would let it own an object
    // that itself owns the tree.
    void watch() {
        std::weak_ptr<BluezPeripheral> weak = weak_from_this();
        token_ = tree_->listen([weak](const ObjectChange& change) {
            if (auto self = weak.lock()) self->on_change(change);
        });
    }

    PeripheralId id() const override { return peripheral_id(path_); }
    std::shared_ptr<Clock> clock() const override { return clock_; }

    Task<Expected<std::optional<PeripheralProperties>>> properties() override {
        const DeviceRecord* device = tree_->device(path_);
        // An unknown device gives an empty value here, not an error.
        if (device == nullptr) co_return std::optional<PeripheralProperties>{};
        co_return std::optional<PeripheralProperties>(device_properties(device->name, device->rssi));
    }

    Task<Expected<Done>> connect() override {
        auto reply = co_await tree_->bus()->call(kBluez, path_, kDevice, "Connect");
        if (!reply) co_return reply.error();
        co_return Done{};
    }

    // Waits until the tree shows the services as resolved, then joins the tree's records into
    // known_. A device that the tree does not show as connected fails at once.
    Task<Expected<Done>> discover_services() override {
        // Fixed before the loop, so wake-ups do not extend it: after one at 10 s, 20 s remain.
        const std::optional<TimePoint> deadline = clock_->now() + kServicesResolveS;
        for (;;) {
            const DeviceRecord* device = tree_->device(path_);
            if (device == nullptr) co_return error("not connected: the device is gone");
            if (!device->connected) co_return not_connected();
            if (device->services_resolved) break;
            // A waiter serves one wake-up, and a change of the device wakes it whatever the change
            // was. So the loop fetches the record again and tests it afresh instead of keeping the
            // pointer across the await.
            auto changed = std::make_shared<AsyncQueue<bool>>(clock_);
            resolve_waiters_.push_back(changed);
            auto pop = co_await changed->pop_until(deadline);
            if (pop.status == PopStatus::timed_out) co_return error("services of the device were not resolved in time");
        }
        // Nothing is awaited from here to the end, so other work on the executor never meets a
        // half-built list. A repeated discovery replaces the earlier result.
        known_.clear();
        const auto& services = tree_->services();
        for (const auto& [path, record] : tree_->characteristics()) {
            auto service = services.find(record.service);
            // Records are linked by object path, characteristic to service and service to device;
            // this test keeps out what belongs to other devices.
            if (service == services.end() || service->second.device != path_) continue;
            auto uuid = Uuid::parse(record.uuid);
            auto service_uuid = Uuid::parse(service->second.uuid);
            if (!uuid || !service_uuid) continue;
            CharacteristicInfo info{*uuid, *service_uuid, property_bits(record.flags), {}};
            for (const auto& [descriptor_path, descriptor] : tree_->descriptors()) {
                if (descriptor.characteristic != path) continue;
                // An unreadable descriptor UUID costs only that descriptor, while an unreadable
                // characteristic or service UUID drops the whole characteristic.
                if (auto descriptor_uuid = Uuid::parse(descriptor.uuid)) info.descriptors.push_back(*descriptor_uuid);
            }
            known_.emplace_back(std::move(info), path);
        }
        co_return Done{};
    }

    std::vector<CharacteristicInfo> characteristics() const override {
        std::vector<CharacteristicInfo> out;
        for (const auto& [info, path] : known_) out.push_back(info);
        return out;
    }

    Task<Expected<Done>> subscribe(const CharacteristicInfo& characteristic) override {
        co_return co_await characteristic_call(characteristic, "StartNotify", nullptr);
    }

    Task<Expected<Done>> unsubscribe(const CharacteristicInfo& characteristic) override {
        co_return co_await characteristic_call(characteristic, "StopNotify", nullptr);
    }

    Task<Expected<NotificationStream>> notifications() override {
        const DeviceRecord* device = tree_->device(path_);
        // Streams are closed by the change that reports the disconnect; for a device already down
        // that change may have passed, so no new stream is opened.
        if (device == nullptr || !device->connected) co_return not_connected();
        auto stream = std::make_shared<AsyncQueue<Notification>>(clock_);
        streams_.push_back(stream);
        co_return stream;
    }

    Task<Expected<Done>> write(const CharacteristicInfo& characteristic, std::string bytes, WriteType type) override {
        const std::string_view option = write_type_option(type);
        // WriteValue takes the bytes first and the options dictionary second. `bytes` is captured
        // by reference, which holds because it lives in this coroutine's frame until the awaited
        // call ends.
        const Bus::Fill fill = [&bytes, option](sd_bus_message* m) {
            int r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
            if (r < 0) return r;
            return append_string_option(m, "type", option);
        };
        co_return co_await characteristic_call(characteristic, "WriteValue", &fill);
    }

    // Asks BlueZ itself instead of reading the tree's record, so the answer does not depend on a
    // change signal having been handled.
    Task<Expected<bool>> is_connected() override {
        const Bus::Fill fill = [](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", kDevice, "Connected");
        };
        auto reply = co_await tree_->bus()->call(kBluez, path_, kProperties, "Get", fill);
        if (!reply) co_return reply.error();
        // sd-bus writes a D-Bus boolean as an int, so a bool would be too small for it.
        int connected = 0;
        if (sd_bus_message_read(reply.value().get(), "v", "b", &connected) < 0) {
            co_return error("unreadable Connected property of " + path_);
        }
        co_return connected != 0;
    }

    // Does not close the streams itself; that happens in on_change, once the tree reports the
    // device as disconnected, removed or gone.
    Task<Expected<Done>> disconnect() override {
        auto reply = co_await tree_->bus()->call(kBluez, path_, kDevice, "Disconnect");
        if (!reply) co_return reply.error();
        co_return Done{};
    }

private:
    // `fill` (none: no arguments) is named by the caller and outlives the call.
    Task<Expected<Done>> characteristic_call(const CharacteristicInfo& characteristic, const char* member,
                                             const Bus::Fill* fill) {
        // Before discovery known_ is empty, so each request ends in the error below. Among equal
        // entries the first is used.
        auto known = std::find_if(known_.begin(), known_.end(), [&](const auto& entry) { return entry.first == characteristic; });
        if (known == known_.end()) co_return error("unknown characteristic " + characteristic.uuid.text());
        // A copy, because a discovery that runs during the await may rebuild known_ and free the
        // entry.
        const std::string path = known->second;
        const Bus::Fill none;
        auto reply = co_await tree_->bus()->call(kBluez, path, kCharacteristic, member, fill ? *fill : none);
        if (!reply) co_return reply.error();
        co_return Done{};
    }

    // Relies on the tree being up to date before it calls its listeners: the connected flag is
    // read from the record, not from the change.
    void on_change(const ObjectChange& change) {
        switch (change.kind) {
        case ObjectChange::Kind::value:
            if (!is_under(change.path, path_)) return;
            // A notification carries the UUID, so the path is mapped back through known_. Values
            // of a characteristic not yet discovered are dropped; others go to each open stream.
            for (const auto& [info, path] : known_) {
                if (path != change.path) continue;
                for (auto& stream : streams_) stream->push(Notification{info.uuid, change.value});
                return;
            }
            return;
        case ObjectChange::Kind::device_changed:
        case ObjectChange::Kind::device_added:
            if (change.path != path_) return;
            wake_resolvers();
            if (const DeviceRecord* device = tree_->device(path_); device && !device->connected) end_streams();
            return;
        case ObjectChange::Kind::device_removed:
            if (change.path != path_) return;
            wake_resolvers();
            end_streams();
            return;
        case ObjectChange::Kind::gone:
            wake_resolvers();
            end_streams();
            return;
        }
    }

    // The pushed value carries no meaning, as the woken loop judges the record itself. The queues
    // are dropped after use because each pass of that loop registers a new one.
    void wake_resolvers() {
        for (auto& waiter : resolve_waiters_) waiter->push(true);
        resolve_waiters_.clear();
    }

    void end_streams() {
        for (auto& stream : streams_) stream->close();
        streams_.clear();
    }

    std::shared_ptr<ObjectTree> tree_;
    std::string path_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<void> token_;
    std::vector<std::pair<CharacteristicInfo, std::string>> known_;
    std::vector<NotificationStream> streams_;
    std::vector<std::shared_ptr<AsyncQueue<bool>>> resolve_waiters_;
};

class BluezAdapter final : public Adapter, public std::enable_shared_from_this<BluezAdapter> {
public:
    BluezAdapter(std::shared_ptr<ObjectTree> tree, std::string path, std::shared_ptr<Clock> clock)
        : tree_(std::move(tree)), path_(std::move(path)), clock_(std::move(clock)) {}

    void watch() {
        std::weak_ptr<BluezAdapter> weak = weak_from_this();
        token_ = tree_->listen([weak](const ObjectChange& change) {
            if (auto self = weak.lock()) self->on_change(change);
        });
    }

    std::shared_ptr<Clock> clock() const override { return clock_; }

    // Only a weak reference is kept, so a subscriber leaves by dropping its stream. Subscribe
    // before start_scan, or the devices it announces as already known are missed.
    Task<Expected<EventStream>> events() override {
        auto stream = std::make_shared<AsyncQueue<CentralEvent>>(clock_);
        subscribers_.push_back(stream);
        co_return stream;
    }

    Task<Expected<Done>> start_scan() override {
        // The filter goes first so that discovery begins with it in place; if it cannot be set, no
        // scan is started.
        const Bus::Fill fill = [](sd_bus_message* m) { return append_string_option(m, "Transport", "le"); };
        auto filtered = co_await tree_->bus()->call(kBluez, path_, kAdapter, "SetDiscoveryFilter", fill);
        if (!filtered) co_return filtered.error();
        auto started = co_await tree_->bus()->call(kBluez, path_, kAdapter, "StartDiscovery");
        if (!started) co_return started.error();
        // Devices BlueZ already knows send no InterfacesAdded: they count as discovered now.
        for (const auto& [device_path, device] : tree_->devices()) {
            if (device.adapter == path_) publish({CentralEvent::Kind::device_discovered, peripheral_id(device_path)});
        }
        co_return Done{};
    }

    Task<Expected<Done>> stop_scan() override {
        auto stopped = co_await tree_->bus()->call(kBluez, path_, kAdapter, "StopDiscovery");
        if (!stopped) co_return stopped.error();
        co_return Done{};
    }

    // Each call makes a new object with its own known_ and streams, so a discovery done through
    // one does not serve another. The id is used directly as the object path, and a device of
    // another adapter counts as unknown.
    Task<Expected<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) override {
        const DeviceRecord* device = tree_->device(id);
        if (device == nullptr || device->adapter != path_) co_return error("unknown peripheral " + id);
        auto out = std::make_shared<BluezPeripheral>(tree_, id, clock_);
        out->watch();
        co_return std::shared_ptr<Peripheral>(std::move(out));
    }

private:
    // Removals and value changes give no event. The record tells which adapter the device belongs
    // to, so a change without a record is dropped.
    void on_change(const ObjectChange& change) {
        if (change.kind != ObjectChange::Kind::device_added && change.kind != ObjectChange::Kind::device_changed) return;
        const DeviceRecord* device = tree_->device(change.path);
        if (device == nullptr || device->adapter != path_) return;
        publish({change.kind == ObjectChange::Kind::device_added ? CentralEvent::Kind::device_discovered
                                                                 : CentralEvent::Kind::device_updated,
                 peripheral_id(change.path)});
    }

    void publish(const CentralEvent& event) {
        std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        for (auto& weak : subscribers_) {
            if (auto queue = weak.lock()) queue->push(event);
        }
    }

    std::shared_ptr<ObjectTree> tree_;
    std::string path_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<void> token_;
    std::vector<std::weak_ptr<AsyncQueue<CentralEvent>>> subscribers_;
};

}  // namespace

BluezManager::BluezManager(Executor executor, std::optional<std::string> bus_address)
    : executor_(std::move(executor)), bus_address_(std::move(bus_address)) {}

BluezManager::~BluezManager() = default;

Task<Expected<std::vector<std::shared_ptr<Adapter>>>> BluezManager::adapters() {
    using List = std::vector<std::shared_ptr<Adapter>>;
    // A tree that is still current is reused. When it is replaced, adapters and peripherals from
    // earlier calls keep the old one alive through their own pointers.
    if (!tree_ || !tree_->current()) {
        tree_.reset();
        auto bus = Bus::open(executor_, bus_address_);
        if (!bus) co_return List{};  // no bus
        auto tree = std::make_shared<ObjectTree>(std::move(bus).value());
        if (auto started = co_await tree->start(); !started) co_return List{};  // no org.bluez on the bus
        // Stored only after a successful start, so a failed attempt leaves tree_ null and the next
        // call opens the bus again.
        tree_ = std::move(tree);
    }
    std::vector<std::string> paths = tree_->adapters();
    // This is text order: a path ending in hci10 comes before one ending in hci2.
    std::sort(paths.begin(), paths.end());
    List out;
    auto clock = steady_clock(executor_);
    for (const std::string& path : paths) {
        auto adapter = std::make_shared<BluezAdapter>(tree_, path, clock);
        adapter->watch();
        out.push_back(std::move(adapter));
    }
    co_return out;
}

}  // namespace vantor::ble::central::bluez
