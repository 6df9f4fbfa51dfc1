/*
 * Mirrors org.bluez's objects in maps keyed by object path and tells listeners what changed.
 * `start` subscribes to the signals and then reads a snapshot; the snapshot and InterfacesAdded
 * share `read_interfaces`, while removals and property changes edit the same maps. The small
 * readers at the top walk a message strictly in order and hand back sd-bus's negative error, at
 * which the caller gives up on that message. When org.bluez or the bus goes away, the maps are
 * emptied before listeners hear of it.
 */
#include "ble/central/bluez_objects.hpp"
#include "ble/central/bluez_names.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace vantor::ble::central::bluez {
namespace {

using namespace names;

// Left open after "member=": `start` appends the quoted signal name, so one prefix serves both
// InterfacesAdded and InterfacesRemoved.
constexpr const char* kObjectManagerRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',member=";
constexpr const char* kPropertiesRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path_namespace='/org/bluez'";
// The bus daemon itself sends this signal, hence the other sender; arg0 limits it to changes of
// the one name.
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.bluez'";

// One "v" read with `read` when it holds `signature`; any other contents is skipped, so a
// property of an unexpected type is left out rather than failing the whole message.
template <class F>
int read_variant(sd_bus_message* m, const char* signature, F&& read) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    // The variant is consumed here too, so the caller's position in the message stays right and
    // its old value is kept.
    if (type != 'v' || contents == nullptr || std::strcmp(contents, signature) != 0) return sd_bus_message_skip(m, "v");
    r = sd_bus_message_enter_container(m, 'v', signature);
    if (r < 0) return r;
    r = read();
    // An error leaves the message inside the variant, so nothing more may be read from it.
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int read_text(sd_bus_message* m, char type, std::string& out) {
    // Object paths and strings are different D-Bus types, so `type` has to choose both the
    // expected signature and the basic read.
    return read_variant(m, type == 'o' ? "o" : "s", [&] {
        const char* text = nullptr;
        const int r = sd_bus_message_read_basic(m, type, &text);
        // The text belongs to the message and must be copied before the message is released.
        if (r >= 0 && text) out = text;
        return r;
    });
}

int read_optional_text(sd_bus_message* m, std::optional<std::string>& out) {
    std::string text;
    bool read = false;
    const int r = read_variant(m, "s", [&] {
        const char* value = nullptr;
        const int rr = sd_bus_message_read_basic(m, 's', &value);
        if (rr >= 0 && value) {
            text = value;
            read = true;
        }
        return rr;
    });
    // Assigned only after a real read: a variant of another type leaves the earlier value, it does
    // not clear it.
    if (read) out = std::move(text);
    return r;
}

int read_bool(sd_bus_message* m, bool& out) {
    return read_variant(m, "b", [&] {
        // sd-bus stores a D-Bus boolean as an int; a pointer to a bool would be written past its
        // end.
        int value = 0;
        const int r = sd_bus_message_read_basic(m, 'b', &value);
        if (r >= 0) out = value != 0;
        return r;
    });
}

int read_int16(sd_bus_message* m, std::optional<std::int16_t>& out) {
    return read_variant(m, "n", [&] {
        std::int16_t value = 0;
        const int r = sd_bus_message_read_basic(m, 'n', &value);
        if (r >= 0) out = value;
        return r;
    });
}

int read_strings(sd_bus_message* m, char type, std::vector<std::string>& out) {
    const char signature[2] = {type, '\0'};
    int r = sd_bus_message_enter_container(m, 'a', signature);
    if (r < 0) return r;
    // The list is replaced, not extended, so repeated Flags do not pile up.
    out.clear();
    const char* text = nullptr;
    while ((r = sd_bus_message_read_basic(m, type, &text)) > 0) out.emplace_back(text);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int read_bytes(sd_bus_message* m, std::string& out) {
    const void* data = nullptr;
    std::size_t size = 0;
    // Gives a pointer into the message instead of a copy, hence the assign below; a std::string
    // holds the bytes, zeros included.
    const int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) out.assign(static_cast<const char*>(data), size);
    return r;
}

// Every entry of an a{sv}; `on` consumes the variant of each.
template <class F>
int for_each_property(sd_bus_message* m, F&& on) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive number for an entry, 0 at the end of the array and a negative
    // errno on failure, so the check after the loop tells the last two apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read_basic(m, 's', &name);
        if (r < 0) return r;
        r = on(std::string_view(name));
        if (r < 0) return r;
        // Leaving an entry fails while part of it is unread, which is why even ignored properties
        // must be skipped by `on`.
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// "/org/bluez/hci0/dev_AA" gives "/org/bluez/hci0"; "/org" and "/" both give "/".
std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Touches only the properties present in the message, so it serves a full property list as well as
// the partial one of PropertiesChanged.
int read_device(sd_bus_message* m, DeviceRecord& d, bool& resolved_changed) {
    return for_each_property(m, [&](std::string_view name) {
        if (name == "Name") return read_optional_text(m, d.name);
        if (name == "RSSI") return read_int16(m, d.rssi);
        if (name == "Connected") return read_bool(m, d.connected);
        if (name == "Adapter") return read_text(m, 'o', d.adapter);
        if (name == "ServicesResolved") {
            resolved_changed = true;
            return read_bool(m, d.services_resolved);
        }
        return sd_bus_message_skip(m, "v");
    });
}

}  // namespace

// The pointer refers to the map's own record and dangles once that device is removed or everything
// is lost, so it must not be kept across a wait.
const DeviceRecord* ObjectTree::device(const std::string& path) const {
    auto it = devices_.find(path);
    return it == devices_.end() ? nullptr : &it->second;
}

std::shared_ptr<void> ObjectTree::listen(Listener listener) {
    const std::uint64_t id = ++next_listener_;
    listeners_.emplace(id, std::move(listener));
    std::weak_ptr<ObjectTree> weak = weak_from_this();
    // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy removes the
    // listener. The token itself therefore tests as false; do not check it for success. The weak
    // pointer lets it outlive the tree.
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto tree = weak.lock()) tree->listeners_.erase(id);
    });
}

void ObjectTree::publish(const ObjectChange& change) {
    // Works on copies, since a listener may add or drop listeners while it runs, which would upset
    // the loop over the map. One dropped during the round still gets this change.
    std::vector<Listener> listeners;
    for (auto& [id, listener] : listeners_) listeners.push_back(listener);
    for (auto& listener : listeners) listener(change);
}

// The tree must be owned by a shared_ptr, or the weak pointer below is empty and the handlers do
// nothing. The caller also has to keep it alive until the task ends, as the coroutine holds only
// `this`. Run it once for each tree: the match rules last as long as the connection, so a second
// run would apply every signal twice.
Task<Expected<Done>> ObjectTree::start() {
    // The tree owns the bus and the bus keeps the closing handler, so a strong pointer there would
    // make a cycle that never frees either.
    std::weak_ptr<ObjectTree> weak = weak_from_this();
    using Apply = int (ObjectTree::*)(sd_bus_message*);
    auto handler = [weak](Apply apply) {
        return [weak, apply](sd_bus_message* m) {
            if (auto tree = weak.lock()) (tree.get()->*apply)(m);
        };
    };
    // Named, not temporaries: gcc 12 destroys temporaries of a co_await operand twice.
    const std::string added = std::string(kObjectManagerRule) + "'InterfacesAdded'";
    const std::string removed = std::string(kObjectManagerRule) + "'InterfacesRemoved'";
    const Bus::SignalHandler on_added = handler(&ObjectTree::apply_interfaces_added);
    const Bus::SignalHandler on_removed = handler(&ObjectTree::apply_interfaces_removed);
    const Bus::SignalHandler on_changed = handler(&ObjectTree::apply_properties_changed);
    // A restarted or stopped Bluetooth service takes every object with it, announced or not.
    const Bus::SignalHandler on_owner = [weak](sd_bus_message* m) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        if (sd_bus_message_read(m, "ss", &name, &old_owner) < 0) return;
        // An empty old owner means the name has just appeared, so there is nothing to lose.
        if (old_owner == nullptr || *old_owner == '\0') return;
        if (auto tree = weak.lock()) tree->lose_everything();
    };
    // All rules must be in place before the snapshot is asked for; an object added between the two
    // would otherwise be missed. One that arrives by both ways ends in the same record.
    if (auto r = co_await bus_->match(added, on_added); !r) co_return r.error();
    if (auto r = co_await bus_->match(removed, on_removed); !r) co_return r.error();
    if (auto r = co_await bus_->match(kPropertiesRule, on_changed); !r) co_return r.error();
    if (auto r = co_await bus_->match(kOwnerRule, on_owner); !r) co_return r.error();
    bus_->on_closed([weak] {
        if (auto tree = weak.lock()) tree->lose_everything();
    });
    auto reply = co_await bus_->call(kBluez, "/", kObjectManager, "GetManagedObjects");
    if (!reply) co_return reply.error();
    if (apply_managed_objects(reply.value().get()) < 0) co_return error("unreadable answer from org.bluez");
    // Set last, so a failed subscription, call or parse leaves the tree not current.
    current_ = true;
    co_return Done{};
}

int ObjectTree::apply_managed_objects(sd_bus_message* reply) {
    int r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        r = sd_bus_message_read_basic(reply, 'o', &path);
        if (r < 0) return r;
        // Nothing is announced for the snapshot; its devices are found through `devices()`.
        r = read_interfaces(path, reply, false);
        if (r < 0) return r;
        r = sd_bus_message_exit_container(reply);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(reply);
}

int ObjectTree::apply_interfaces_added(sd_bus_message* signal) {
    const char* path = nullptr;
    const int r = sd_bus_message_read_basic(signal, 'o', &path);
    if (r < 0) return r;
    return read_interfaces(path, signal, true);
}

int ObjectTree::read_interfaces(const std::string& path, sd_bus_message* m, bool announce) {
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read_basic(m, 's', &name);
        if (r < 0) return r;
        const std::string_view interface(name);
        if (interface == kAdapter) {
            adapters_.insert(path);
            r = sd_bus_message_skip(m, "a{sv}");
        } else if (interface == kDevice) {
            // Has to be asked before operator[] below creates the record. A Device1 that is
            // already known is announced as changed, not added.
            const bool added = !devices_.contains(path);
            DeviceRecord& d = devices_[path];
            // The parent path stands in until an Adapter property is read, and remains if none
            // comes.
            if (d.adapter.empty()) d.adapter = parent_of(path);
            bool resolved = false;
            r = read_device(m, d, resolved);
            // Announced only once the properties are in the record, so a listener that looks the
            // device up sees the new values. Adapters and GATT objects are stored without a
            // notice.
            if (r >= 0 && announce) {
                publish({added ? ObjectChange::Kind::device_added : ObjectChange::Kind::device_changed, path, {}});
            }
        } else if (interface == kService) {
            ServiceRecord& s = services_[path];
            r = for_each_property(m, [&](std::string_view property) {
                if (property == "UUID") return read_text(m, 's', s.uuid);
                if (property == "Device") return read_text(m, 'o', s.device);
                return sd_bus_message_skip(m, "v");
            });
        } else if (interface == kCharacteristic) {
            CharacteristicRecord& c = characteristics_[path];
            r = for_each_property(m, [&](std::string_view property) {
                if (property == "UUID") return read_text(m, 's', c.uuid);
                if (property == "Service") return read_text(m, 'o', c.service);
                if (property == "Flags") {
                    return read_variant(m, "as", [&] { return read_strings(m, 's', c.flags); });
                }
                return sd_bus_message_skip(m, "v");
            });
        } else if (interface == kDescriptor) {
            DescriptorRecord& d = descriptors_[path];
            r = for_each_property(m, [&](std::string_view property) {
                if (property == "UUID") return read_text(m, 's', d.uuid);
                if (property == "Characteristic") return read_text(m, 'o', d.characteristic);
                return sd_bus_message_skip(m, "v");
            });
        } else {
            // Interfaces of no interest still have their properties consumed, or the entry could
            // not be left.
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int ObjectTree::apply_interfaces_removed(sd_bus_message* signal) {
    const char* path = nullptr;
    int r = sd_bus_message_read_basic(signal, 'o', &path);
    if (r < 0) return r;
    std::vector<std::string> interfaces;
    r = read_strings(signal, 's', interfaces);
    if (r < 0) return r;
    // An object can lose one interface and keep others, so each name is handled by itself.
    for (const std::string& interface : interfaces) forget(path, interface);
    return 0;
}

void ObjectTree::forget(const std::string& path, const std::string& interface) {
    if (interface == kAdapter) adapters_.erase(path);
    if (interface == kService) services_.erase(path);
    if (interface == kCharacteristic) characteristics_.erase(path);
    if (interface == kDescriptor) descriptors_.erase(path);
    // The erase count keeps a removal of an unknown device silent. Records of services below the
    // device stay until their own removal is signalled.
    if (interface == kDevice && devices_.erase(path) > 0) publish({ObjectChange::Kind::device_removed, path, {}});
}

int ObjectTree::apply_properties_changed(sd_bus_message* signal) {
    // The object is named in the message header; the body holds the interface, the changed
    // properties and the names of invalidated ones, in that order.
    const char* raw_path = sd_bus_message_get_path(signal);
    if (raw_path == nullptr) return 0;
    const std::string path(raw_path);
    const char* name = nullptr;
    int r = sd_bus_message_read_basic(signal, 's', &name);
    if (r < 0) return r;
    const std::string_view interface(name);
    if (interface == kDevice) {
        auto it = devices_.find(path);
        // A change for a device not yet known is dropped instead of creating a half-filled record.
        if (it == devices_.end()) return 0;
        bool resolved = false;
        r = read_device(signal, it->second, resolved);
        if (r < 0) return r;
        std::vector<std::string> invalidated;
        r = read_strings(signal, 's', invalidated);
        if (r < 0) return r;
        // An invalidated property comes without a new value. Name and RSSI then become unknown,
        // while the two flags and the adapter keep their last value.
        for (const std::string& property : invalidated) {
            if (property == "Name") it->second.name.reset();
            if (property == "RSSI") it->second.rssi.reset();
        }
        publish({ObjectChange::Kind::device_changed, path, {}});
        return 0;
    }
    if (interface == kCharacteristic && characteristics_.contains(path)) {
        std::optional<std::string> value;
        r = for_each_property(signal, [&](std::string_view property) {
            if (property != "Value") return sd_bus_message_skip(signal, "v");
            return read_variant(signal, "ay", [&] {
                std::string bytes;
                const int rr = read_bytes(signal, bytes);
                if (rr >= 0) value = std::move(bytes);
                return rr;
            });
        });
        if (r < 0) return r;
        // Values are passed on, never stored. An empty array still counts as a value, because the
        // optional is set whatever the length.
        if (value) publish({ObjectChange::Kind::value, path, std::move(*value)});
    }
    return 0;
}

void ObjectTree::lose_everything() {
    // After one run the tree is not current and has no devices, so the bus closing after org.bluez
    // has left does not announce it all again.
    if (!current_ && devices_.empty()) return;
    current_ = false;
    std::vector<std::string> gone;
    // The paths are saved first because the maps are cleared before anything is published: a
    // listener that looks at the tree finds it empty. The removals come first and `gone` last.
    for (auto& [path, device] : devices_) gone.push_back(path);
    adapters_.clear();
    devices_.clear();
    services_.clear();
    characteristics_.clear();
    descriptors_.clear();
    for (const std::string& path : gone) publish({ObjectChange::Kind::device_removed, path, {}});
    publish({ObjectChange::Kind::gone, {}, {}});
}

}  // namespace vantor::ble::central::bluez
