/*
 * Stands in for the BlueZ daemon on a private D-Bus, so that client code can be run against real
 * bus traffic without Bluetooth hardware. One thread owns the bus connection and the object tree;
 * it alternates between queued tasks and incoming calls, and the public methods reach that state
 * only by queueing a task and waiting for it. A Connect call publishes the UART objects set
 * beforehand and then reports the services as resolved. A write to the write characteristic, while
 * notifications are on, is answered by the simulated peripheral's device side as changes of the
 * notify characteristic's Value.
 */
#include "ble/central/testing/fake_bluez.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <stdexcept>

#include "ble/central/bluez_names.hpp"
#include "ble/central/simulated.hpp"
#include "ble/protocol/chunking.hpp"

namespace vantor::ble::central::testing {
namespace {

using namespace bluez::names;

// Writes one value as a D-Bus variant, choosing the signature from the C++ type held. Each
// alternative of Value needs its own branch here. An ObjectPath goes out as "o", not "s", because
// clients check the signature when they read it.
int append_value(sd_bus_message* m, const Value& value) {
    return std::visit(
        [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return sd_bus_message_append(m, "v", "s", v.c_str());
            if constexpr (std::is_same_v<T, ObjectPath>) return sd_bus_message_append(m, "v", "o", v.path.c_str());
            if constexpr (std::is_same_v<T, std::int16_t>) return sd_bus_message_append(m, "v", "n", v);
            // sd-bus takes a "b" argument as an int, hence the explicit 1 or 0.
            if constexpr (std::is_same_v<T, bool>) return sd_bus_message_append(m, "v", "b", v ? 1 : 0);
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                // Two containers are nested, the variant and the array in it, and both must be
                // closed. Once r is negative the remaining steps are skipped, so the first error
                // is the one returned. An empty list still gives a valid empty array.
                int r = sd_bus_message_open_container(m, 'v', "as");
                if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
                for (const std::string& s : v) {
                    if (r >= 0) r = sd_bus_message_append_basic(m, 's', s.c_str());
                }
                if (r >= 0) r = sd_bus_message_close_container(m);
                if (r >= 0) r = sd_bus_message_close_container(m);
                return r;
            }
            if constexpr (std::is_same_v<T, Bytes>) {
                int r = sd_bus_message_open_container(m, 'v', "ay");
                if (r >= 0) r = sd_bus_message_append_array(m, 'y', v.data.data(), v.data.size());
                if (r >= 0) r = sd_bus_message_close_container(m);
                return r;
            }
        },
        value);
}

// Appends an a{sv} dictionary, with the same rule that the first error stops the rest. An empty
// map gives an empty dictionary, which emit_changed relies on when a property has gone.
int append_properties(sd_bus_message* m, const Properties& properties) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& [name, value] : properties) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
        if (r >= 0) r = append_value(m, value);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Appends the interfaces of one object as a{sa{sv}}, the form shared by the InterfacesAdded signal
// and each entry of the GetManagedObjects reply.
int append_interfaces(sd_bus_message* m, const std::map<std::string, Properties>& interfaces) {
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    for (const auto& [name, properties] : interfaces) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
        if (r >= 0) r = append_properties(m, properties);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// sd-bus reports failure as a negative errno, so the exception text carries the positive errno;
// zero and positive results pass.
void check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(-r));
}

}  // namespace

// Starts a dbus-daemon on a socket in a fresh temporary folder and returns once it has printed its
// address, so a client can connect straight after construction.
PrivateBus::PrivateBus() {
    char folder[] = "/tmp/vantor-dbus-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string listen = "--address=unix:path=" + folder_ + "/bus";
    // The child puts the pipe's write end on descriptor 3, where the daemon is told to print its
    // address. If the program cannot be executed, the child exits without printing.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 3);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
                 "--print-address=3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now, so a child that dies gives end of file
    // instead of a read that blocks for ever. An empty line therefore means that the daemon, or
    // the fork itself, failed.
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (line.empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = line;
}

// Waiting for the daemon after the signal reaps it, and ensures it has ended before its socket
// folder is deleted.
PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// The address and the client mode have to be set before the bus starts. The thread comes last,
// after the name and the filter are in place, because an sd-bus connection may be used by only one
// thread at a time.
FakeBluez::FakeBluez(const std::string& address) {
    check(sd_bus_new(&bus_), "sd_bus_new");
    check(sd_bus_set_address(bus_, address.c_str()), "sd_bus_set_address");
    check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus_), "sd_bus_start");
    check(sd_bus_request_name(bus_, kBluez, 0), "sd_bus_request_name");
    // A filter sees every method call first, whatever its path.
    check(sd_bus_add_filter(bus_, &slot_, &FakeBluez::on_message, this), "sd_bus_add_filter");
    thread_ = std::thread([this] { loop(); });
}

FakeBluez::~FakeBluez() {
    {
        // The loop sees stop_ at the top of its next pass and returns without running tasks still
        // queued. Only after the join may this thread touch the bus to release it.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

// Runs a task on the bus thread and blocks until it is done, which is why capturing by reference
// is enough. Calling it from the bus thread would wait for itself for ever, so code already there,
// such as the call handlers, uses add_object and emit_changed directly.
void FakeBluez::run(std::function<void()> task) {
    std::promise<void> finished;
    auto future = finished.get_future();
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back([&] {
            task();
            finished.set_value();
        });
    }
    future.get();
}

void FakeBluez::loop() {
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            // Swapping the queue out lets the tasks run without the mutex held, so other threads
            // can queue more meanwhile.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        // A positive result means sd-bus made progress and may have more to do, so the loop goes
        // round again before it waits.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        // The timeout is in microseconds: on a quiet bus a new task is picked up after about 2 ms,
        // since queueing it does not interrupt the wait.
        sd_bus_wait(bus_, 2000);  // wakes for queued tasks too
    }
}

// Must run on the bus thread. Stores the interface first and then announces it from "/", where the
// object manager answers. On an existing path it adds the interface, or replaces the properties of
// one already there.
void FakeBluez::add_object(const std::string& path, const std::string& interface, Properties properties) {
    objects_[path].interfaces[interface] = properties;
    sd_bus_message* m = nullptr;
    check(sd_bus_message_new_signal(bus_, &m, "/", kObjectManager, "InterfacesAdded"), "new signal");
    check(sd_bus_message_append_basic(m, 'o', path.c_str()), "append");
    check(append_interfaces(m, {{interface, properties}}), "append");
    check(sd_bus_send(bus_, m, nullptr), "send");
    sd_bus_message_unref(m);
}

void FakeBluez::add_adapter(const std::string& path) {
    run([&] { add_object(path, kAdapter, {{"Address", std::string("00:11:22:33:44:55")}}); });
}

// The adapter is the path up to its last slash: "/org/bluez/hci0/dev_X" gives "/org/bluez/hci0".
// Name and RSSI are left out when not given, but Alias is always present, falling back to the name
// and then to "unnamed".
void FakeBluez::add_device(const std::string& path, std::optional<std::string> name,
                           std::optional<std::int16_t> rssi, std::optional<std::string> alias) {
    run([&] {
        Properties p{{"Adapter", ObjectPath{path.substr(0, path.rfind('/'))}},
                     {"Connected", false},
                     {"ServicesResolved", false}};
        if (name) p["Name"] = *name;
        if (rssi) p["RSSI"] = *rssi;
        p["Alias"] = alias.value_or(name.value_or("unnamed"));
        add_object(path, kDevice, std::move(p));
    });
}

// Only remembers the flags; the objects are built by connect_device on a Connect. Once the service
// exists, new flags do not alter it.
void FakeBluez::set_uart(const std::string& device, std::vector<std::string> write_flags,
                         std::vector<std::string> notify_flags) {
    run([&] { uarts_[device] = {std::move(write_flags), std::move(notify_flags)}; });
}

void FakeBluez::remove_object(const std::string& path) {
    run([&] {
        // The object and everything under it, deepest first, as BlueZ announces them.
        std::vector<std::string> gone;
        for (auto& [p, object] : objects_) {
            // The added slash keeps siblings apart: removing "dev_1" takes "dev_1/service0010" but
            // not "dev_10".
            if (p == path || p.starts_with(path + "/")) gone.push_back(p);
        }
        // Walking backwards gives children before parents as long as objects_ is sorted by path,
        // where a parent precedes what lies under it. The paths were copied into gone, so erasing
        // inside this loop is fine.
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            sd_bus_message* m = nullptr;
            check(sd_bus_message_new_signal(bus_, &m, "/", kObjectManager, "InterfacesRemoved"), "new signal");
            check(sd_bus_message_append_basic(m, 'o', it->c_str()), "append");
            check(sd_bus_message_open_container(m, 'a', "s"), "append");
            for (auto& [interface, properties] : objects_[*it].interfaces) {
                check(sd_bus_message_append_basic(m, 's', interface.c_str()), "append");
            }
            check(sd_bus_message_close_container(m), "append");
            check(sd_bus_send(bus_, m, nullptr), "send");
            sd_bus_message_unref(m);
            objects_.erase(*it);
        }
    });
}

// With present true the signal carries the value currently in the tree, so callers must store it
// first. With present false the dictionary is empty and the property's name goes into the list of
// invalidated ones.
void FakeBluez::emit_changed(const std::string& path, const std::string& interface, const std::string& property,
                             bool present) {
    sd_bus_message* m = nullptr;
    check(sd_bus_message_new_signal(bus_, &m, path.c_str(), kProperties, "PropertiesChanged"), "new signal");
    check(sd_bus_message_append_basic(m, 's', interface.c_str()), "append");
    Properties changed;
    if (present) changed[property] = objects_[path].interfaces[interface][property];
    check(append_properties(m, changed), "append");
    check(sd_bus_message_open_container(m, 'a', "s"), "append");
    if (!present) check(sd_bus_message_append_basic(m, 's', property.c_str()), "append");
    check(sd_bus_message_close_container(m), "append");
    check(sd_bus_send(bus_, m, nullptr), "send");
    sd_bus_message_unref(m);
}

void FakeBluez::set(const std::string& path, const std::string& interface, const std::string& property, Value value) {
    run([&] {
        objects_[path].interfaces[interface][property] = value;
        emit_changed(path, interface, property, true);
    });
}

// After this a Get of the property is answered with an error, as for one that was never set.
void FakeBluez::unset(const std::string& path, const std::string& interface, const std::string& property) {
    run([&] {
        objects_[path].interfaces[interface].erase(property);
        emit_changed(path, interface, property, false);
    });
}

// Keyed by member name alone, so the refusal covers that method on every known object and stays in
// force for later calls. Property reads and GetManagedObjects are answered before refusals are
// looked up and are not affected.
void FakeBluez::refuse(const std::string& member, const std::string& error_name, const std::string& message) {
    run([&] { refusals_[member] = {error_name, message}; });
}

// Gives up the name but keeps the connection and the tree, so clients see the service's owner
// vanish from the bus.
void FakeBluez::leave() {
    run([&] { check(sd_bus_release_name(bus_, kBluez), "release name"); });
}

// The copy is made on the bus thread, so the caller gets a consistent snapshot that later writes
// do not change.
std::vector<FakeWrite> FakeBluez::writes() {
    std::vector<FakeWrite> out;
    run([&] { out = writes_; });
    return out;
}

std::vector<std::string> FakeBluez::calls() {
    std::vector<std::string> out;
    run([&] { out = calls_; });
    return out;
}

std::optional<std::string> FakeBluez::discovery_transport() {
    std::optional<std::string> out;
    run([&] { out = transport_; });
    return out;
}

// Cuts the path back one part at a time until it reaches an object with the device interface. From
// ".../dev_X/service0010/char0011" that takes two cuts. The result is empty when no such object
// lies on the way.
std::string FakeBluez::device_of(const std::string& path) const {
    for (std::string p = path; p.size() > 1; p = p.substr(0, p.rfind('/'))) {
        auto it = objects_.find(p);
        if (it != objects_.end() && it->second.interfaces.contains(kDevice)) return p;
    }
    return {};
}

int FakeBluez::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<FakeBluez*>(userdata)->handle(m);
}

// Answers the calls addressed to BlueZ's name. Returning 0 leaves a message to sd-bus's further
// handling, which is what signals, replies and unknown methods get.
int FakeBluez::handle(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* destination = sd_bus_message_get_destination(m);
    if (destination == nullptr || std::string_view(destination) != kBluez) return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const std::string interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    // This comes before the object lookup because "/" need not be in the tree; the call is also
    // not recorded in calls_.
    if (interface == kObjectManager && member == "GetManagedObjects" && path == "/") {
        sd_bus_message* reply = nullptr;
        check(sd_bus_message_new_method_return(m, &reply), "new return");
        check(sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}"), "append");
        for (const auto& [p, object] : objects_) {
            check(sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}"), "append");
            check(sd_bus_message_append_basic(reply, 'o', p.c_str()), "append");
            check(append_interfaces(reply, object.interfaces), "append");
            check(sd_bus_message_close_container(reply), "append");
        }
        check(sd_bus_message_close_container(reply), "append");
        check(sd_bus_send(bus_, reply, nullptr), "send");
        sd_bus_message_unref(reply);
        return 1;
    }
    auto object = objects_.find(path);
    if (object == objects_.end()) {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "Unknown object '%s'", path.c_str());
    }
    // Recorded before refusals are checked, so calls() also shows refused calls, in the form
    // "Connect /org/bluez/hci0/dev_X". Calls to unknown paths were turned away above and do not
    // appear.
    calls_.push_back(member + " " + path);
    if (interface == kProperties && member == "Get") {
        const char* wanted_interface = nullptr;
        const char* property = nullptr;
        check(sd_bus_message_read(m, "ss", &wanted_interface, &property), "read");
        auto& properties = object->second.interfaces[wanted_interface];
        auto value = properties.find(property);
        if (value == properties.end()) {
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "No such property '%s'", property);
        }
        sd_bus_message* reply = nullptr;
        check(sd_bus_message_new_method_return(m, &reply), "new return");
        check(append_value(reply, value->second), "append");
        check(sd_bus_send(bus_, reply, nullptr), "send");
        sd_bus_message_unref(reply);
        return 1;
    }
    if (auto refusal = refusals_.find(member); refusal != refusals_.end()) {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        return sd_bus_reply_method_errorf(m, refusal->second.first.c_str(), "%s", refusal->second.second.c_str());
    }
    if (interface == kAdapter && member == "SetDiscoveryFilter") {
        check(sd_bus_message_enter_container(m, 'a', "{sv}"), "read");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            check(sd_bus_message_read_basic(m, 's', &key), "read");
            const char* value = nullptr;
            // Only a Transport holding a string is kept. Any other entry has its variant skipped,
            // because the container can be left only once its contents have been read.
            if (std::string_view(key) == "Transport" && sd_bus_message_read(m, "v", "s", &value) >= 0) {
                transport_ = value;
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        return sd_bus_reply_method_return(m, "");
    }
    // Discovery is acknowledged and nothing more; devices appear when add_device is called.
    if (interface == kAdapter && (member == "StartDiscovery" || member == "StopDiscovery")) {
        return sd_bus_reply_method_return(m, "");
    }
    if (interface == kDevice && member == "Connect") {
        // As BlueZ: connected before the answer, services resolved after it.
        objects_[path].interfaces[kDevice]["Connected"] = true;
        emit_changed(path, kDevice, "Connected", true);
        const int r = sd_bus_reply_method_return(m, "");
        connect_device(path);
        return r;
    }
    if (interface == kDevice && member == "Disconnect") {
        // The answer goes out before the property changes. The flags then fall in the reverse
        // order of a connect, services first, and are sent as false values, not as removed
        // properties. The UART objects stay in the tree.
        const int r = sd_bus_reply_method_return(m, "");
        object->second.interfaces[kDevice]["ServicesResolved"] = false;
        emit_changed(path, kDevice, "ServicesResolved", true);
        object->second.interfaces[kDevice]["Connected"] = false;
        emit_changed(path, kDevice, "Connected", true);
        return r;
    }
    if (interface == kCharacteristic) return handle_characteristic(m, path, member);
    return 0;
}

// Publishes the UART objects on the first connect only, parents before children. ServicesResolved
// comes last, so a client that reacts to it finds all the characteristics. A device without
// set_uart is resolved with no services.
void FakeBluez::connect_device(const std::string& path) {
    if (auto uart = uarts_.find(path); uart != uarts_.end() && !objects_.contains(path + "/service0010")) {
        const std::string service = path + "/service0010";
        add_object(service, kService, {{"UUID", std::string(kUartService)}, {"Device", ObjectPath{path}}, {"Primary", true}});
        add_object(service + "/char0011", kCharacteristic,
                   {{"UUID", std::string(kUartWrite)}, {"Service", ObjectPath{service}}, {"Flags", uart->second.write_flags}});
        add_object(service + "/char0013", kCharacteristic,
                   {{"UUID", std::string(kUartNotify)},
                    {"Service", ObjectPath{service}},
                    {"Flags", uart->second.notify_flags},
                    {"Notifying", false}});
        add_object(service + "/char0013/desc0015", kDescriptor,
                   {{"UUID", std::string("00002902-0000-1000-8000-00805f9b34fb")},
                    {"Characteristic", ObjectPath{service + "/char0013"}}});
    }
    objects_[path].interfaces[kDevice]["ServicesResolved"] = true;
    emit_changed(path, kDevice, "ServicesResolved", true);
}

int FakeBluez::handle_characteristic(sd_bus_message* m, const std::string& path, const std::string& member) {
    const std::string device = device_of(path);
    const auto& properties = objects_[device].interfaces[kDevice];
    auto connected = properties.find("Connected");
    // A missing Connected property counts as not connected, so the characteristic calls fail until
    // Connect has been handled.
    if (connected == properties.end() || !std::get<bool>(connected->second)) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.NotConnected", "Not Connected");
    }
    if (member == "StartNotify" || member == "StopNotify") {
        // This is a plain flag with no count of subscribers: one StopNotify ends notifications
        // however many StartNotify calls came before.
        objects_[path].interfaces[kCharacteristic]["Notifying"] = member == "StartNotify";
        const int r = sd_bus_reply_method_return(m, "");
        emit_changed(path, kCharacteristic, "Notifying", true);
        return r;
    }
    if (member != "WriteValue") return 0;
    const void* data = nullptr;
    std::size_t size = 0;
    check(sd_bus_message_read_array(m, 'y', &data, &size), "read");
    // The explicit size keeps zero bytes inside the written data. The type keeps its default
    // unless the options below name one.
    FakeWrite write{path, std::string(static_cast<const char*>(data), size), {}};
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "read");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read_basic(m, 's', &key), "read");
        const char* value = nullptr;
        if (std::string_view(key) == "type" && sd_bus_message_read(m, "v", "s", &value) >= 0) {
            write.type = value;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    // Recorded before the reply, so a client whose write has returned will find it in writes().
    writes_.push_back(write);
    const int r = sd_bus_reply_method_return(m, "");
    const std::string service = path.substr(0, path.rfind('/'));
    const std::string notify = service + "/char0013";
    auto notify_object = objects_.find(notify);
    // Only a write to the write characteristic with notifications on is answered; other writes are
    // just recorded. The reply was sent first, so the write completes ahead of its notifications.
    if (path == service + "/char0011" && notify_object != objects_.end() &&
        std::get<bool>(notify_object->second.interfaces[kCharacteristic]["Notifying"])) {
        answer(notify, write.bytes);
    }
    return r;
}

// Each write is taken as one whole request and gets a new peripheral, so nothing carries over: an
// alias set by one request is unknown to the next. The io_context is never run; it only supplies
// the clock's executor.
void FakeBluez::answer(const std::string& notify_path, const std::string& request) {
    // The protocol's device side, as the simulated peripheral runs it.
    boost::asio::io_context unused;
    SimulatedPeripheral device_side("device-side", steady_clock(unused.get_executor()));
    for (const auto& response : device_side.answers_to(request)) {
        // Each chunk overwrites Value and is announced at once, so a receiver must collect them
        // from the signals; afterwards the tree holds just the last one.
        for (const auto& chunk : protocol::chunk_response(response)) {
            objects_[notify_path].interfaces[kCharacteristic]["Value"] = Bytes{protocol::encode_response(chunk)};
            emit_changed(notify_path, kCharacteristic, "Value", true);
        }
    }
}

}  // namespace vantor::ble::central::testing
