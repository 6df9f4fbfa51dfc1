// The BlueZ back end against a private dbus-daemon and an org.bluez-shaped test server:
// adapters, scans, connection, GATT, writes, notifications, errors and the back-end choice.

#include "ble/central/bluez.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ble/central/backend.hpp"
#include "ble/central/testing/fake_bluez.hpp"

namespace vantor::ble::central {
namespace {

using testing::FakeBluez;
using testing::PrivateBus;

// Both devices lie under hci0, so they belong to that adapter; tests that need a foreign device
// write an hci1 path.
const std::string kHci0 = "/org/bluez/hci0";
const std::string kDevA = "/org/bluez/hci0/dev_AA_00";
const std::string kDevB = "/org/bluez/hci0/dev_BB_00";

// The order of the members matters: the server and the manager need the bus address, and
// destruction runs backwards, so the manager goes before the context it runs on and the bus goes
// last.
struct Fixture {
    PrivateBus bus;
    FakeBluez bluez{bus.address()};
    boost::asio::io_context context;
    bluez::BluezManager manager{context.get_executor(), bus.address()};

    // Runs the task to its end; a bound of real time guards against a hang only.
    template <class T>
    T run(Task<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(
            context, [&out, task = std::move(task)]() mutable -> Task<void> { out.emplace(co_await std::move(task)); },
            boost::asio::detached);
        while (!out) {
            // An io_context that ran out of work stays stopped until it is restarted, and one
            // fixture runs many tasks in turn.
            context.restart();
            // Runs one handler at a time, so the loop ends as soon as the result is there and
            // leaves other work for the next run. The limit holds for each wait, not for the whole
            // task.
            if (context.run_one_for(std::chrono::seconds(20)) == 0) break;
        }
        if (!out) throw std::runtime_error("the task did not finish");
        return std::move(*out);
    }

    std::shared_ptr<Adapter> first_adapter() {
        auto adapters = run(manager.adapters());
        // Throws so that a broken set-up ends the test here and not at some later, unrelated
        // check.
        if (!adapters || adapters.value().empty()) throw std::runtime_error("no adapter");
        return adapters.value().front();
    }

    Pop<CentralEvent> next(const EventStream& events) { return run(events->pop_until(std::nullopt)); }

    Pop<Notification> next(const NotificationStream& stream) { return run(stream->pop_until(std::nullopt)); }

    std::shared_ptr<Peripheral> connected_uart(std::vector<std::string> write_flags = {"write", "write-without-response"},
                                               std::vector<std::string> notify_flags = {"notify"}) {
        // The server is filled before the manager is first asked, as `first_adapter` throws on an
        // empty list. Then the steps follow their needed order: look up the peripheral, connect,
        // discover its services.
        bluez.add_adapter(kHci0);
        bluez.add_device(kDevA, "kestrane-ab12", -40);
        bluez.set_uart(kDevA, std::move(write_flags), std::move(notify_flags));
        auto adapter = first_adapter();
        auto peripheral = run(adapter->peripheral(kDevA));
        if (!peripheral) throw std::runtime_error(peripheral.error().text);
        auto p = peripheral.value();
        if (!run(p->connect())) throw std::runtime_error("connect failed");
        if (!run(p->discover_services())) throw std::runtime_error("discovery failed");
        return p;
    }
};

// The characteristics that `set_uart` is expected to offer, one written to and one notifying;
// tests look them up by these ids with `find`.
const Uuid kWrite = *Uuid::parse("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
const Uuid kNotify = *Uuid::parse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");

// Returns a copy, so the result outlives a temporary list passed in.
CharacteristicInfo find(const std::vector<CharacteristicInfo>& all, const Uuid& uuid) {
    for (const auto& c : all) {
        if (c.uuid == uuid) return c;
    }
    throw std::runtime_error("no characteristic " + uuid.text());
}

TEST(BluezBackend, NoBusNoBluezOrNoAdapterIsAnEmptyList) {
    PrivateBus bus;
    boost::asio::io_context context;
    auto count = [&](const std::string& address) {
        // A new manager for every count, so nothing learnt in an earlier stage can hide a change
        // in the bus.
        bluez::BluezManager manager(context.get_executor(), address);
        std::optional<Expected<std::vector<std::shared_ptr<Adapter>>>> out;
        boost::asio::co_spawn(
            context, [&]() -> Task<void> { out.emplace(co_await manager.adapters()); }, boost::asio::detached);
        while (!out && context.run_one_for(std::chrono::seconds(20)) > 0) {
        }
        // The loop may have ended because the context had no work left; without this the next
        // count would run nothing.
        context.restart();
        EXPECT_TRUE(out && out->ok());
        // -1 keeps a failure or a time-out apart from a true empty list, which gives 0.
        return out && out->ok() ? static_cast<int>(out->value().size()) : -1;
    };
    EXPECT_EQ(count("unix:path=" + std::string("/nonexistent/vantor-no-bus")), 0);  // no bus
    EXPECT_EQ(count(bus.address()), 0);                                            // no org.bluez
    FakeBluez bluez(bus.address());
    EXPECT_EQ(count(bus.address()), 0);  // org.bluez without an adapter
    // From here the same bus has adapters, which shows that the zeros above came from their
    // absence and not from a failing connection.
    bluez.add_adapter("/org/bluez/hci1");
    bluez.add_adapter(kHci0);
    EXPECT_EQ(count(bus.address()), 2);
}

TEST(BluezBackend, FirstAdapterInPathOrderOwnsItsDevices) {
    Fixture f;
    // hci1 is added first on purpose: index 0 must still be hci0, by path and not by arrival.
    f.bluez.add_adapter("/org/bluez/hci1");
    f.bluez.add_adapter(kHci0);
    f.bluez.add_device(kDevA, "kestrane-ab12", -40);
    f.bluez.add_device("/org/bluez/hci1/dev_CC_00", "kestrane-cc00", -50);
    auto adapters = f.run(f.manager.adapters());
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters.value().size(), 2u);
    EXPECT_TRUE(f.run(adapters.value()[0]->peripheral(kDevA)));
    // The device exists, but under the other adapter, so asking this one for it has to fail.
    EXPECT_FALSE(f.run(adapters.value()[0]->peripheral("/org/bluez/hci1/dev_CC_00")));
    EXPECT_TRUE(f.run(adapters.value()[1]->peripheral("/org/bluez/hci1/dev_CC_00")));
}

TEST(BluezBackend, ScanReportsKnownAddedAndChangedDevicesByName) {
    Fixture f;
    f.bluez.add_adapter(kHci0);
    // Given a second name besides its own, so the check below can tell which of the two is
    // reported.
    f.bluez.add_device(kDevA, "kestrane-ab12", -40, "Hangar drone");
    // Lies under another adapter's path and must stay out of this adapter's events to the end.
    f.bluez.add_device("/org/bluez/hci1/dev_CC_00", "other", -50);
    auto adapter = f.first_adapter();
    auto events = f.run(adapter->events());
    ASSERT_TRUE(events);
    ASSERT_TRUE(f.run(adapter->start_scan()));
    EXPECT_EQ(f.bluez.discovery_transport(), std::optional<std::string>("le"));

    // This device was there before the scan began, so it has to be reported without any new signal
    // from the server.
    auto known = f.next(events.value());
    ASSERT_EQ(known.status, PopStatus::value);
    EXPECT_EQ(known.value->kind, CentralEvent::Kind::device_discovered);
    EXPECT_EQ(known.value->id, kDevA);
    auto a = f.run(f.run(adapter->peripheral(kDevA)).value()->properties());
    ASSERT_TRUE(a && a.value());
    EXPECT_EQ(a.value()->local_name, std::optional<std::string>("kestrane-ab12"));  // Name, not Alias
    EXPECT_EQ(a.value()->rssi, std::optional<std::int16_t>(-40));

    // A device without a name is still reported, with its name left empty.
    f.bluez.add_device(kDevB, std::nullopt, -70);
    auto added = f.next(events.value());
    ASSERT_EQ(added.status, PopStatus::value);
    EXPECT_EQ(added.value->kind, CentralEvent::Kind::device_discovered);
    EXPECT_EQ(added.value->id, kDevB);
    // Fetched once and used for the later checks as well, so its properties must follow the
    // changes and not be a copy from this moment.
    auto peripheral_b = f.run(adapter->peripheral(kDevB)).value();
    EXPECT_EQ(f.run(peripheral_b->properties()).value()->local_name, std::nullopt);

    // A device already reported comes back as updated, not as discovered a second time.
    f.bluez.set(kDevB, "org.bluez.Device1", "Name", std::string("kestrane-bb00"));
    auto renamed = f.next(events.value());
    ASSERT_EQ(renamed.status, PopStatus::value);
    EXPECT_EQ(renamed.value->kind, CentralEvent::Kind::device_updated);
    EXPECT_EQ(renamed.value->id, kDevB);
    EXPECT_EQ(f.run(peripheral_b->properties()).value()->local_name, std::optional<std::string>("kestrane-bb00"));

    // A withdrawn RSSI has to read as nothing, not as the last known -70.
    f.bluez.unset(kDevB, "org.bluez.Device1", "RSSI");
    EXPECT_EQ(f.next(events.value()).value->id, kDevB);
    EXPECT_EQ(f.run(peripheral_b->properties()).value()->rssi, std::nullopt);

    ASSERT_TRUE(f.run(adapter->stop_scan()));
    const auto calls = f.bluez.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StartDiscovery " + kHci0), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StopDiscovery " + kHci0), calls.end());
    // Each expected event was popped above, so anything left over would be a duplicate or belong
    // to the hci1 device.
    EXPECT_EQ(events.value()->size(), 0u);  // nothing of the other adapter's device
}

TEST(BluezBackend, ConnectResolvesServicesAndMapsCharacteristics) {
    Fixture f;
    // Two flags on each characteristic, so the mapping must combine bits: 0x08 | 0x04 = 0x0C for
    // the first and 0x10 | 0x20 = 0x30 for the second.
    auto p = f.connected_uart({"write", "write-without-response"}, {"notify", "indicate"});
    const auto all = p->characteristics();
    ASSERT_EQ(all.size(), 2u);
    const auto write = find(all, kWrite);
    const auto notify = find(all, kNotify);
    EXPECT_EQ(write.properties, kPropertyWrite | kPropertyWriteWithoutResponse);
    EXPECT_EQ(notify.properties, kPropertyNotify | kPropertyIndicate);
    // The service's id reaches the characteristic only by way of the service object, so this
    // checks that link too.
    EXPECT_EQ(write.service_uuid.text(), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    ASSERT_EQ(notify.descriptors.size(), 1u);
    EXPECT_EQ(notify.descriptors[0].text(), "00002902-0000-1000-8000-00805F9B34FB");
    EXPECT_EQ(f.run(p->is_connected()).value(), true);
}

TEST(BluezBackend, WritesCarryTheirTypeAndNotificationsFlowUntilDisconnect) {
    Fixture f;
    auto p = f.connected_uart();
    const auto all = p->characteristics();
    const auto write = find(all, kWrite);
    const auto notify = find(all, kNotify);
    // Subscription and stream both come before the first write, so the answer to it cannot slip
    // past.
    ASSERT_TRUE(f.run(p->subscribe(notify)));
    auto stream = f.run(p->notifications());
    ASSERT_TRUE(stream);
    const std::string request = R"({"id":"r-1","cmd":"system.status","args":{},"v":"KestraneBT-V2.1.0"})";
    ASSERT_TRUE(f.run(p->write(write, request, WriteType::with_response)));
    ASSERT_TRUE(f.run(p->write(write, "x", WriteType::without_response)));
    const auto writes = f.bluez.writes();
    // The two writes must arrive in order, the first with its bytes unchanged.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, request);
    EXPECT_EQ(writes[0].type, "request");
    EXPECT_EQ(writes[1].type, "command");

    auto answer = f.next(stream.value());  // the device side's answer, on the notify characteristic
    ASSERT_EQ(answer.status, PopStatus::value);
    EXPECT_EQ(answer.value->characteristic, kNotify);
    EXPECT_NE(answer.value->value.find(R"("id":"r-1")"), std::string::npos);

    // Values queued before the link ended may still come out, so the stream is drained until it
    // gives something else, which must be `closed`.
    ASSERT_TRUE(f.run(p->disconnect()));
    auto rest = f.next(stream.value());  // the device side's refusal of "x" may come first
    while (rest.status == PopStatus::value) rest = f.next(stream.value());
    EXPECT_EQ(rest.status, PopStatus::closed);
    // After an orderly disconnect this is a plain false and not an error, unlike for a device that
    // has vanished.
    EXPECT_EQ(f.run(p->is_connected()).value(), false);
}

TEST(BluezBackend, NotConnectedAndVanishedDevicesSayNotConnected) {
    Fixture f;
    auto p = f.connected_uart();
    const auto write = find(p->characteristics(), kWrite);
    const auto notify = find(p->characteristics(), kNotify);
    ASSERT_TRUE(f.run(p->subscribe(notify)));
    auto stream = f.run(p->notifications()).value();

    // An ordinary refusal passes through with its D-Bus name and text and must not look like a
    // lost link.
    f.bluez.refuse("WriteValue", "org.bluez.Error.Failed", "Operation failed with ATT error: 0x03");
    auto refused = f.run(p->write(write, "x", WriteType::with_response));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "org.bluez.Error.Failed: Operation failed with ATT error: 0x03");

    // The same call now fails for want of a link, and its text has to carry the words by which
    // that is recognised.
    f.bluez.refuse("WriteValue", "org.bluez.Error.NotConnected", "Not Connected");
    auto dropped = f.run(p->write(write, "x", WriteType::with_response));
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().text.find("not connected"), std::string::npos);

    // Removes the whole device and not just the link: the open stream must end without anyone
    // calling `disconnect`.
    f.bluez.remove_object(kDevA);
    EXPECT_EQ(f.next(stream).status, PopStatus::closed);
    // Both calls run while the list is being built, before the first check, so each one meets the
    // missing device.
    for (auto result : {f.run(p->unsubscribe(notify)), f.run(p->discover_services())}) {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find("not connected"), std::string::npos) << result.error().text;
    }
    auto connected = f.run(p->is_connected());
    // There is no device left to ask, so the answer is an error and not false.
    ASSERT_FALSE(connected);
    EXPECT_NE(connected.error().text.find("not connected"), std::string::npos);
}

TEST(BluezBackend, BluezLeavingEndsStreamsAndEmptiesTheList) {
    Fixture f;
    auto p = f.connected_uart();
    ASSERT_TRUE(f.run(p->subscribe(find(p->characteristics(), kNotify))));
    auto stream = f.run(p->notifications()).value();
    // The service leaves while the bus itself stays up, so the loss has to be noticed from the
    // change of the name's owner.
    f.bluez.leave();
    EXPECT_EQ(f.next(stream).status, PopStatus::closed);
    // Asking again gives a successful empty list, the same as on a bus that never had BlueZ.
    EXPECT_TRUE(f.run(f.manager.adapters()).value().empty());
}

TEST(BluezBackend, BackendChoice) {
    struct Case {
        bool bluez_adapter;
        bool simulated_switch;
        const char* expected;  // "bluez", "simulated" or "none"
    };
    // A real adapter wins whether the switch is on or off; the simulated back end appears only
    // with the switch on and no adapter, and with neither the list is empty.
    for (const Case c : {Case{true, false, "bluez"}, Case{true, true, "bluez"}, Case{false, true, "simulated"},
                         Case{false, false, "none"}}) {
        SCOPED_TRACE(c.expected);
        PrivateBus bus;
        // Optional, so that without an adapter there is no org.bluez on the bus at all.
        std::optional<FakeBluez> bluez;
        if (c.bluez_adapter) {
            bluez.emplace(bus.address());
            bluez->add_adapter(kHci0);
            bluez->add_device(kDevA, "kestrane-ab12", -40);
        }
        boost::asio::io_context context;
        auto manager = make_manager(context.get_executor(), {c.simulated_switch, bus.address()});
        std::optional<Expected<std::vector<std::shared_ptr<Adapter>>>> out;
        boost::asio::co_spawn(
            context, [&]() -> Task<void> { out.emplace(co_await manager->adapters()); }, boost::asio::detached);
        while (!out && context.run_one_for(std::chrono::seconds(20)) > 0) {
        }
        // Needed before the lookup below, which runs on the same context.
        context.restart();
        ASSERT_TRUE(out && out->ok());
        const auto& adapters = out->value();
        if (std::string_view(c.expected) == "none") {
            EXPECT_TRUE(adapters.empty());
            continue;
        }
        ASSERT_EQ(adapters.size(), 1u);
        // The id shows which back end was chosen: each path or name is expected from one of the
        // two only.
        const std::string id = std::string_view(c.expected) == "bluez" ? kDevA : "simulated/kestrane-ab12";
        std::optional<bool> found;
        boost::asio::co_spawn(
            context, [&]() -> Task<void> { found = (co_await adapters[0]->peripheral(id)).ok(); },
            boost::asio::detached);
        while (!found && context.run_one_for(std::chrono::seconds(20)) > 0) {
        }
        // Compared as an optional, so a lookup that never finished fails just like one that found
        // nothing.
        EXPECT_EQ(found, std::optional<bool>(true));
    }
}

// Only "1" turns the switch on. "0" and "yes" must leave it off, so merely setting the variable is
// not enough; a null entry stands for an unset variable.
TEST(BluezBackend, TheSwitchIsReadFromTheEnvironment) {
    for (const auto& [value, expected] : std::vector<std::pair<const char*, bool>>{
             {nullptr, false}, {"1", true}, {"0", false}, {"yes", false}}) {
        if (value) {
            ::setenv(kSimulatedSwitch, value, 1);
        } else {
            ::unsetenv(kSimulatedSwitch);
        }
        const auto options = backend_options_from_environment();
        EXPECT_EQ(options.simulated_switch, expected) << (value ? value : "unset");
        // The environment gives no bus address, whatever the switch says.
        EXPECT_EQ(options.bus_address, std::nullopt);
    }
    ::unsetenv(kSimulatedSwitch);
}

}  // namespace
}  // namespace vantor::ble::central
