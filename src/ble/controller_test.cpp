/*
 * Drives the BLE worker through the desktop command functions against simulated devices, and
 * checks both the replies and the status snapshots it broadcasts. A rig launches the worker on a
 * manual clock inside one io_context, so scans, timeouts and heartbeats that last up to minutes of
 * clock time need no real waiting. A test awaits a command through the rig, lets clock time pass,
 * then compares the recorded snapshots and log events with the times they should carry. Device
 * faults are switched on after connecting, since the connection itself has to succeed first. The
 * last test leaves the manual clock and starts the worker on its real thread.
 */
#include "ble/controller.hpp"

#include <chrono>
#include <fstream>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/async_recv.hpp"
#include "ble/central/queue.hpp"
#include "ble/central/simulated.hpp"
#include "ble/desktop_commands.hpp"

namespace vantor::ble {
namespace {

using namespace std::chrono_literals;
using central::SimulatedPeripheral;
using std::chrono::milliseconds;

// A log whose sink drops each event, for the tests that build a controller without the rig and do
// not look at events.
client::EventLog quiet() {
    return client::EventLog(client::EventSink([](diagnostics::Level, const nlohmann::ordered_json&) {}));
}

struct Timed {
    milliseconds at;
    BleStatusSnapshot snapshot;
};

// One worker on a manual clock with simulated devices; every snapshot broadcast is kept
// with the time it was sent, every client event with its time.
struct Rig {
    // Declared first so that it is destroyed last: the clock is built on its executor, and the
    // adapter is built on the clock.
    boost::asio::io_context context;
    std::shared_ptr<central::ManualClock> clock = std::make_shared<central::ManualClock>(context.get_executor());
    std::shared_ptr<central::SimulatedAdapter> adapter = std::make_shared<central::SimulatedAdapter>(clock);
    std::shared_ptr<central::SimulatedManager> manager = std::make_shared<central::SimulatedManager>();
    std::vector<std::pair<milliseconds, nlohmann::ordered_json>> events;
    std::vector<Timed> snapshots;
    // Optional so that the destructor can drop this sender and let the worker finish while the
    // other members still exist.
    std::optional<BleController> controller;

    // Without an adapter the manager stays empty, which is how a machine with no Bluetooth is
    // played. The seed goes to the worker unchanged and is fixed by default, so runs repeat.
    explicit Rig(bool with_adapter = true, std::uint32_t seed = 7) {
        if (with_adapter) manager->add_adapter(adapter);
        // The sink holds `this` and writes into `events`, so a rig must stay where it was built
        // for as long as the worker can log.
        client::EventLog log([this](diagnostics::Level, const nlohmann::ordered_json& fields) {
            events.emplace_back(clock->elapsed(), fields);
        });
        controller.emplace(BleController::launch(clock, manager, log, seed));
        // The receiver is made here, before the test can send a command, so the first snapshot a
        // command causes is recorded too.
        boost::asio::co_spawn(context, record(controller->subscribe()), boost::asio::detached);
    }
    ~Rig() {
        controller.reset();  // the worker ends with its last sender
        // An io_context that ran out of work stays stopped and would run nothing more. The restart
        // lets the poll carry the worker and the recorder to their ends while the members they use
        // are alive.
        context.restart();
        context.poll();
    }

    // Runs beside the worker until the broadcast channel closes, which happens once its senders
    // are gone. A result that has no value but is not a close is passed over and the loop goes on.
    // The clock is read on receipt; it stands still while handlers are ready, so this matches the
    // time of sending.
    central::Task<void> record(async::BroadcastReceiver<BleStatusSnapshot> rx) {
        for (;;) {
            auto got = co_await async::async_recv(rx, boost::asio::use_awaitable);
            if (got.status == async::RecvStatus::closed) co_return;
            if (got) snapshots.push_back({clock->elapsed(), **got.value});
        }
    }

    // Registers a device whose schedule has a single entry. The returned pointer shares the device
    // with the adapter, so a test can change its data or faults while the worker is talking to it.
    std::shared_ptr<SimulatedPeripheral> device(const std::string& id, std::optional<std::string> name,
                                                std::optional<std::int16_t> rssi, milliseconds after = 100ms) {
        auto peripheral = adapter->add_peripheral(id);
        peripheral->set_schedule({{after, std::move(name), rssi}});
        return peripheral;
    }

    // Runs the task to its end, moving the clock on while nothing else is ready; none when
    // it has not ended within `limit` of clock time.
    template <class T>
    std::optional<T> run(central::Task<T> task, milliseconds limit = 600s) {
        std::optional<T> out;
        // `co_spawn` keeps the lambda, and with it the moved task, alive until the coroutine ends.
        // The result goes into `out`, which doubles as the sign that the task is finished.
        boost::asio::co_spawn(
            context, [&out, task = std::move(task)]() mutable -> central::Task<void> { out.emplace(co_await std::move(task)); },
            boost::asio::detached);
        const milliseconds stop = clock->elapsed() + limit;
        // The stop test uses "greater than", so a task that ends exactly at the limit still counts
        // as ended.
        central::run_until(context, *clock, [&] { return out.has_value() || clock->elapsed() > stop; });
        return out;
    }
    // Lets clock time pass with the worker running.
    void wait(milliseconds span) { run(sleep_for(clock, span)); }
    // Returns a bool because `run` stores the result in an optional, which cannot hold void. The
    // clock is passed by value so that the coroutine owns its share across the suspension.
    static central::Task<bool> sleep_for(std::shared_ptr<central::ManualClock> clock, milliseconds span) {
        const auto until = clock->now() + span;
        co_await central::sleep_until(clock, until);
        co_return true;
    }
    // A command that never ends is recorded as a failure but does not stop the test: the caller
    // gets an ordinary error outcome and can carry on to its own checks.
    CommandOutcome call(central::Task<CommandOutcome> body) {
        auto out = run(std::move(body));
        EXPECT_TRUE(out) << "the command never ended";
        return out ? std::move(*out) : CommandOutcome(std::string("never ended"));
    }
    // Scans for `span`, then connects `name`.
    void scan_and_connect(const std::string& name) {
        // The 3 s scan is over before the 3.5 s wait ends, so the connect looks the name up in the
        // finished list. A failed ASSERT in here leaves only this helper; the calling test goes
        // on.
        ASSERT_TRUE(call(ble_scan_start(*controller, "kestrane", 3)));
        wait(3500ms);
        auto connected = call(ble_connect(*controller, name));
        ASSERT_TRUE(connected) << connected.error();
    }
    // Gives the clock times at which a request with this command was logged as sent, in log order.
    // A missing key reads as an empty string, so events of other shapes are skipped instead of
    // throwing.
    std::vector<milliseconds> request_times(std::string_view command) const {
        std::vector<milliseconds> out;
        for (const auto& [at, fields] : events) {
            if (fields.value("message", "") == "ble.request.sent" && fields.value("cmd", "") == command) out.push_back(at);
        }
        return out;
    }
};

std::vector<std::string> names(const std::vector<BleCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

// Folds success and failure into one comparable string: a success gives its JSON text, so a
// command with no data reads "null", and a failure gives the bare error text.
std::string text_of(const CommandOutcome& outcome) { return outcome ? outcome.value().dump() : outcome.error(); }

TEST(BleController, ScanAnswersAtOnceSendsLiveUpdatesInNameOrderAndEndsSortedBySignal) {
    Rig rig;
    rig.device("sim-b", "kestrane-b", -70, 500ms);
    rig.device("sim-a", "kestrane-a", -40, 1000ms);
    // The strongest signal of the three, but its name lacks the prefix, so it must appear in none
    // of the lists.
    rig.device("sim-p", "printer", -20, 200ms);
    auto answer = rig.call(ble_scan_start(*rig.controller, "kestrane", 1));
    EXPECT_EQ(text_of(answer), "null");
    // The clock has not moved, which shows that the reply came before the scan ran and not at its
    // end.
    EXPECT_EQ(rig.clock->elapsed(), 0ms);
    rig.wait(5s);

    // One snapshot for the start, one for each matching device at 500 ms and 1000 ms, and one for
    // the end.
    ASSERT_EQ(rig.snapshots.size(), 4u);
    // Compared as text so that the key names, their order and the nulls for unset fields are all
    // held fixed.
    EXPECT_EQ(to_json(rig.snapshots[0].snapshot).dump(),
              R"({"scanning":true,"connectingName":null,"connectedName":null,"pendingDeviceName":null,)"
              R"("candidates":[],"lastError":null,"deviceHostname":null,"deviceIp":null,"deviceSystem":null,)"
              R"("wifiNetworks":[]})");
    EXPECT_EQ(names(rig.snapshots[1].snapshot.candidates), (std::vector<std::string>{"kestrane-b"}));
    // "kestrane-b" was heard first, yet it is listed second: live lists go by name, not by
    // arrival.
    EXPECT_EQ(names(rig.snapshots[2].snapshot.candidates), (std::vector<std::string>{"kestrane-a", "kestrane-b"}));
    EXPECT_TRUE(rig.snapshots[2].snapshot.scanning);
    const Timed& last = rig.snapshots[3];
    EXPECT_FALSE(last.snapshot.scanning);
    EXPECT_EQ(last.at, 3000ms);  // "timeoutSecs" 1 scans the shortest time, 3 s
    EXPECT_EQ(last.snapshot.candidates,
              (std::vector<BleCandidate>{{"kestrane-a", -40}, {"kestrane-b", -70}}));
    EXPECT_EQ(last.snapshot.last_error, std::nullopt);
}

TEST(BleController, ScanTimeEndToEnd) {
    const std::pair<std::optional<std::uint64_t>, milliseconds> cases[] = {
        {std::nullopt, 20s}, {0, 3s}, {3, 3s}, {60, 60s}, {UINT64_MAX, 60s}};
    // Each case gets a fresh rig whose clock starts at zero, so the time of the last snapshot is
    // the scan's length. No time gives 20 s, 0 is raised to 3 s, the limits 3 and 60 pass
    // unchanged, and the largest integer is cut to 60 s.
    for (const auto& [given, expected] : cases) {
        Rig rig;
        ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", given)));
        // Longer than the longest scan allowed, so every case has ended by now. With no devices
        // around, only the start and the end are broadcast.
        rig.wait(70s);
        ASSERT_EQ(rig.snapshots.size(), 2u);
        EXPECT_EQ(rig.snapshots[1].at, expected);
        EXPECT_FALSE(rig.snapshots[1].snapshot.scanning);
        EXPECT_TRUE(rig.snapshots[1].snapshot.candidates.empty());
    }
}

// An adapter whose radio refuses to scan.
class RefusingAdapter final : public central::Adapter {
public:
    // All calls but `start_scan` go to the wrapped adapter, so the refusal is the one thing that
    // differs from a working radio.
    explicit RefusingAdapter(std::shared_ptr<central::SimulatedAdapter> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<central::Clock> clock() const override { return inner_->clock(); }
    central::Task<central::Expected<central::EventStream>> events() override { return inner_->events(); }
    central::Task<central::Expected<central::Done>> start_scan() override {
        co_return central::error("Operation not permitted: scan refused");
    }
    central::Task<central::Expected<central::Done>> stop_scan() override { return inner_->stop_scan(); }
    central::Task<central::Expected<std::shared_ptr<central::Peripheral>>> peripheral(
        const central::PeripheralId& id) override {
        return inner_->peripheral(id);
    }

private:
    std::shared_ptr<central::SimulatedAdapter> inner_;
};

// Hands out the single adapter it was built with, through the general interface, so the worker
// finds an adapter and fails only when it starts the scan.
class RefusingManager final : public central::Manager {
public:
    explicit RefusingManager(std::shared_ptr<central::Adapter> adapter) : adapter_(std::move(adapter)) {}
    central::Task<central::Expected<std::vector<std::shared_ptr<central::Adapter>>>> adapters() override {
        co_return std::vector<std::shared_ptr<central::Adapter>>{adapter_};
    }

private:
    std::shared_ptr<central::Adapter> adapter_;
};

// The two failures reach the operator by different ways. A missing adapter is the command's own
// error and broadcasts nothing; a refused scan has already been answered with "null", so its error
// can only arrive in a later snapshot.
TEST(BleController, NoAdapterFailsTheCommandAndARefusedScanEndsWithTheLibraryText) {
    {
        Rig rig(false);
        EXPECT_EQ(text_of(rig.call(ble_scan_start(*rig.controller, "kestrane", 5))), "No Bluetooth adapters found");
        EXPECT_EQ(text_of(rig.call(ble_connect(*rig.controller, "kestrane-a"))), "No Bluetooth adapters found");
        rig.wait(10s);
        EXPECT_TRUE(rig.snapshots.empty());
    }
    {
        boost::asio::io_context context;
        auto clock = std::make_shared<central::ManualClock>(context.get_executor());
        auto manager = std::make_shared<RefusingManager>(
            std::make_shared<RefusingAdapter>(std::make_shared<central::SimulatedAdapter>(clock)));
        std::optional<BleController> controller = BleController::launch(clock, manager, quiet(), 1);
        // Subscribed before the command is sent, because both the start and the failure snapshot
        // are counted below.
        auto rx = controller->subscribe();
        std::optional<CommandOutcome> answer;
        boost::asio::co_spawn(
            context,
            [&]() -> central::Task<void> {
                auto scanning = ble_scan_start(*controller, "kestrane", 5);
                answer.emplace(co_await std::move(scanning));
            },
            boost::asio::detached);
        std::vector<BleStatusSnapshot> seen;
        // The condition also empties the receiver each time it is checked. It needs both the
        // answer and two snapshots, since the refusal is broadcast separately from the reply.
        central::run_until(context, *clock, [&] {
            while (auto got = rx.try_recv()) seen.push_back(**got.value);
            return answer && seen.size() >= 2;
        });
        ASSERT_TRUE(answer);
        EXPECT_EQ(text_of(*answer), "null");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_FALSE(seen[1].scanning);
        EXPECT_EQ(seen[1].last_error, "Operation not permitted: scan refused");
        // The same ending as the rig's: drop the sender, then let the worker run out while the
        // context and clock still exist.
        controller.reset();
        context.restart();
        context.poll();
    }
}

TEST(BleController, ConnectNeedsAnExactNameFromTheScanAndRefusesASecondSession) {
    Rig rig;
    rig.device("sim-a", "kestrane-a", -40);
    rig.device("sim-b", "kestrane-b", -60);
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 3)));
    rig.wait(3500ms);
    // One name was never heard and the other differs from a listed one only in its capital letter;
    // both get the same refusal, so the match is exact and case counts.
    for (const std::string name : {"kestrane-z", "Kestrane-a"}) {
        EXPECT_EQ(text_of(rig.call(ble_connect(*rig.controller, name))),
                  "device '" + name + "' is not in the scan list");
    }
    // Counted after the refusals, so the two snapshots expected below belong to the successful
    // connect alone.
    const std::size_t before = rig.snapshots.size();
    auto connected = rig.call(ble_connect(*rig.controller, "kestrane-a"));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected.value()["connectedName"], "kestrane-a");
    EXPECT_EQ(connected.value()["connectingName"], nullptr);
    // "connect started" with the name, then "connect finished".
    ASSERT_EQ(rig.snapshots.size(), before + 2);
    EXPECT_EQ(rig.snapshots[before].snapshot.connecting_name, "kestrane-a");
    EXPECT_EQ(rig.snapshots[before + 1].snapshot.connected_name, "kestrane-a");

    // While connected: refused, and a running scan is cancelled all the same.
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 60)));
    // The scan just started would run for 60 s. A snapshot without scanning less than 1 s after
    // this moment can therefore only come from the refused connect having cancelled it.
    const milliseconds asked = rig.clock->elapsed();
    EXPECT_EQ(text_of(rig.call(ble_connect(*rig.controller, "kestrane-b"))), "already connected");
    rig.wait(2s);
    EXPECT_FALSE(rig.snapshots.back().snapshot.scanning);
    EXPECT_LT(rig.snapshots.back().at, asked + 1s);
    EXPECT_EQ(rig.snapshots.back().snapshot.connected_name, "kestrane-a");
}

TEST(BleController, ConnectDuringAScanFindsADeviceALiveUpdateShowed) {
    Rig rig;
    rig.device("sim-a", "kestrane-a", -40, 300ms);
    // Long enough that the scan cannot end by itself during the test: the connect at 1 s has to
    // cut it short and use the live list.
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 30)));
    rig.wait(1s);
    ASSERT_EQ(names(rig.snapshots.back().snapshot.candidates), (std::vector<std::string>{"kestrane-a"}));
    auto connected = rig.call(ble_connect(*rig.controller, "kestrane-a"));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected.value()["connectedName"], "kestrane-a");
    EXPECT_EQ(connected.value()["scanning"], false);
    // A connect that waited for the scan would end after 30 s.
    EXPECT_LT(rig.clock->elapsed(), 2s);
}

TEST(BleController, ANewerScanIsNotEndedByTheOneItReplaced) {
    Rig rig;
    rig.device("sim-a", "kestrane-a", -40, 200ms);
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 3)));
    rig.wait(1s);
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 3)));
    // The first scan, started at 0 s, would have ended at 3 s. The second starts at 1 s and must
    // run its full time, to 4 s.
    const milliseconds second = rig.clock->elapsed();
    rig.wait(10s);
    std::vector<milliseconds> ended;
    for (const Timed& t : rig.snapshots) {
        if (!t.snapshot.scanning) ended.push_back(t.at);
    }
    // Exactly one end is seen. An end at 3 s would mean that the replaced scan had closed its
    // successor.
    ASSERT_EQ(ended, (std::vector<milliseconds>{second + 3s}));
    EXPECT_EQ(names(rig.snapshots.back().snapshot.candidates), (std::vector<std::string>{"kestrane-a"}));
}

TEST(BleController, ScanStopAnswersAtOnceAndTheTaskStoresItsListAfterwards) {
    Rig rig;
    rig.device("sim-a", "kestrane-a", -40, 200ms);
    ASSERT_TRUE(rig.call(ble_scan_start(*rig.controller, "kestrane", 30)));
    rig.wait(1s);
    EXPECT_EQ(text_of(rig.call(ble_scan_stop(*rig.controller))), "null");
    rig.wait(1s);
    ASSERT_GE(rig.snapshots.size(), 2u);
    // Stopping produces two snapshots: this one, which leaves scanning with an empty list, and
    // then the last one, in which the scan task has stored what it found.
    const auto& stopped = rig.snapshots[rig.snapshots.size() - 2].snapshot;
    EXPECT_FALSE(stopped.scanning);
    EXPECT_TRUE(stopped.candidates.empty());
    EXPECT_EQ(names(rig.snapshots.back().snapshot.candidates), (std::vector<std::string>{"kestrane-a"}));
    // The list stored after the stop is as good for connecting as that of a scan that ran its full
    // time.
    EXPECT_TRUE(rig.call(ble_connect(*rig.controller, "kestrane-a")));
}

TEST(BleController, AliasIsCheckedBeforeAnyDeviceTraffic) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    rig.scan_and_connect("kestrane-a");
    const std::size_t writes = device->writes().size();
    const std::size_t shown = rig.snapshots.size();
    // Empty, nine letters, a capital, a space, and non-ASCII text once and five times over, where
    // each character takes two bytes. The expected text is taken from `alias_error`, so the worker
    // must refuse with the very same words.
    for (const std::string alias : {"", "abcdefghi", "Ab", "a b", "\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}) {
        EXPECT_EQ(text_of(rig.call(ble_set_alias(*rig.controller, alias))), alias_error(alias).value());
    }
    // A refused alias reaches neither the device nor the subscribers: no write and no snapshot.
    EXPECT_EQ(device->writes().size(), writes);
    EXPECT_EQ(rig.snapshots.size(), shown);
    auto set = rig.call(ble_set_alias(*rig.controller, "hangar2"));
    ASSERT_TRUE(set) << set.error();
    // The pending name shown is not the alias that was typed: "hangar2" leads to "kestrane-ab12",
    // while the device itself holds the alias.
    EXPECT_EQ(set.value()["pendingDeviceName"], "kestrane-ab12");
    EXPECT_EQ(device->device().alias, "hangar2");
}

TEST(BleController, QueryDeviceTakesTheAddressFromIpThenTheFirstInterface) {
    using protocol::StatusInterfaceIpv4;
    using protocol::StatusInterfaceKind;
    struct Case {
        std::optional<std::string> ip;
        std::vector<StatusInterfaceIpv4> interfaces;
        nlohmann::ordered_json expected;
    };
    const Case cases[] = {
        {std::nullopt, {{"eth0", StatusInterfaceKind::ethernet, "10.0.0.7"}, {"wlan0", StatusInterfaceKind::wifi, "10.0.0.8"}}, "10.0.0.7"},
        {"10.1.1.1", {{"wlan0", StatusInterfaceKind::wifi, "10.0.0.8"}}, "10.1.1.1"},
        {std::nullopt, {}, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto device = rig.device("sim-a", "kestrane-a", -40);
        rig.scan_and_connect("kestrane-a");
        // Set after connecting, so the values checked below must come from the query and not from
        // anything read earlier.
        device->device().ip = c.ip;
        device->device().interfaces = c.interfaces;
        auto queried = rig.call(ble_query_device(*rig.controller));
        ASSERT_TRUE(queried) << queried.error();
        EXPECT_EQ(queried.value()["deviceIp"], c.expected);
        EXPECT_EQ(queried.value()["deviceHostname"], "sim-kestrane-ab12");
        EXPECT_EQ(queried.value()["deviceSystem"], "Linux");
        // The reply and the last broadcast are the same snapshot, so callers and subscribers
        // cannot disagree.
        EXPECT_EQ(to_json(rig.snapshots.back().snapshot), queried.value());
    }
}

TEST(BleController, QueryDeviceKeepsThePendingNameUnlessReportedAndDisconnectClearsIt) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    rig.scan_and_connect("kestrane-a");
    device->device().pending_device_name = "kestrane-new";
    EXPECT_EQ(rig.call(ble_query_device(*rig.controller)).value()["pendingDeviceName"], "kestrane-new");
    // The device no longer reports a pending name. A query without one leaves the known name in
    // place; it is the disconnect further down that clears it.
    device->device().pending_device_name.reset();
    EXPECT_EQ(rig.call(ble_query_device(*rig.controller)).value()["pendingDeviceName"], "kestrane-new");
    auto gone = rig.call(ble_disconnect(*rig.controller));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone.value()["pendingDeviceName"], nullptr);
    EXPECT_EQ(gone.value()["deviceHostname"], nullptr);
    EXPECT_EQ(gone.value()["connectedName"], nullptr);
    EXPECT_EQ(text_of(rig.call(ble_query_device(*rig.controller))), "not connected");
}

TEST(BleController, UnreadableDataFromAnOkAnswerIsAFailureTheOperatorSees) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    // The device's record is name, channel, signal, while `BleWifiNetwork` below is name, signal,
    // channel; keep the two orders apart when editing.
    device->device().networks = {{"lab", "6", -51}};
    rig.scan_and_connect("kestrane-a");
    auto scanned = rig.call(ble_wifi_scan(*rig.controller));
    ASSERT_TRUE(scanned) << scanned.error();
    EXPECT_EQ(scanned.value()["wifiNetworks"].dump(), R"([{"ssid":"lab","signal":-51,"channel":"6"}])");
    device->faults().unreadable_data = true;
    // Both commands that read data from the answer are tried, and each failure must reach the
    // caller and one new snapshot with the same text.
    for (bool wifi : {true, false}) {
        const std::size_t shown = rig.snapshots.size();
        auto failed = rig.call(wifi ? ble_wifi_scan(*rig.controller) : ble_query_device(*rig.controller));
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("unreadable device data: Bad request: ")) << failed.error();
        ASSERT_EQ(rig.snapshots.size(), shown + 1);
        EXPECT_EQ(rig.snapshots.back().snapshot.last_error, failed.error());
        // The list from the earlier good scan survives a failed one.
        EXPECT_EQ(rig.snapshots.back().snapshot.wifi_networks, (std::vector<BleWifiNetwork>{{"lab", -51, "6"}}));
    }
}

TEST(BleController, ProvisioningSendsThePasswordOnlyWhenGivenAndNeverLogsIt) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    rig.scan_and_connect("kestrane-a");
    // No password and an empty password are different requests: the first leaves "pwd" out, the
    // second sends it as an empty string.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, R"("args":{"ssid":"lab"})"},
        {"", R"("args":{"ssid":"lab","pwd":""})"},
        {"s3cret-pw", R"("args":{"ssid":"lab","pwd":"s3cret-pw"})"},
    };
    for (const auto& [password, args] : cases) {
        const std::size_t writes = device->writes().size();
        auto done = rig.call(ble_wifi_provision(*rig.controller, "lab", password));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(to_json(rig.snapshots.back().snapshot), done.value());
        ASSERT_GT(device->writes().size(), writes);
        // The count taken before the call is the index of the first write the call made, and that
        // write must hold the arguments.
        EXPECT_NE(device->writes()[writes].bytes.find(args), std::string::npos) << device->writes()[writes].bytes;
    }
    device->faults().not_ok = true;
    device->faults().refusal_text = "t";
    // The refused attempt carries the password too, so the log and snapshot checks at the end
    // cover the failure path as well as the successes.
    auto refused = rig.call(ble_wifi_provision(*rig.controller, "lab", "s3cret-pw"));
    EXPECT_EQ(text_of(refused), "t");
    EXPECT_EQ(rig.snapshots.back().snapshot.last_error, "t");
    EXPECT_EQ(to_json(rig.snapshots.back().snapshot).dump().find("FAILED"), std::string::npos);
    for (const auto& [at, fields] : rig.events) EXPECT_EQ(fields.dump().find("s3cret"), std::string::npos);
    for (const Timed& t : rig.snapshots) EXPECT_EQ(to_json(t.snapshot).dump().find("s3cret"), std::string::npos);
}

TEST(BleController, HeartbeatClosesASilentSessionOnTheThirdFailureEvenWhenTheDisconnectHangs) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    // Longer than two 5 s heartbeat periods, so a heartbeat sent without a session would show up.
    rig.wait(12s);
    EXPECT_TRUE(rig.request_times("link.heartbeat").empty());  // no session, nothing sent
    rig.scan_and_connect("kestrane-a");
    device->device().networks = {{"lab", "6", -51}};
    ASSERT_TRUE(rig.call(ble_wifi_scan(*rig.controller)));
    ASSERT_TRUE(rig.call(ble_query_device(*rig.controller)));
    // More than the test can use up, so from here on no request is answered. Each heartbeat makes
    // three attempts of 3 s, so three failures take about 27 s and fit well within the 60 s wait.
    device->faults().unanswered_requests = 1000;
    device->faults().hanging_disconnect = true;
    const std::size_t shown = rig.snapshots.size();
    rig.wait(60s);
    // The first two failures are silent; only the third, which closes the session, is broadcast.
    ASSERT_EQ(rig.snapshots.size(), shown + 1);
    const BleStatusSnapshot& closed = rig.snapshots.back().snapshot;
    EXPECT_EQ(closed.connected_name, std::nullopt);
    EXPECT_EQ(closed.pending_device_name, std::nullopt);
    EXPECT_EQ(closed.last_error, "BLE heartbeat failed");
    // A session closed by the heartbeat keeps the hostname, address and networks last read,
    // whereas a disconnect by command clears the hostname. Only the connected and pending names go
    // in both cases.
    EXPECT_EQ(closed.device_hostname, "sim-kestrane-ab12");
    EXPECT_EQ(closed.device_ip, "192.168.4.1");
    EXPECT_EQ(closed.wifi_networks, (std::vector<BleWifiNetwork>{{"lab", -51, "6"}}));
    EXPECT_EQ(text_of(rig.call(ble_query_device(*rig.controller))), "not connected");
    // The abandoned disconnect still holds the session; let it end before the rig goes.
    device->release_hung_disconnects();
    rig.wait(1s);
}

// Writes slower than the wait has left: every acknowledgement of the device's answers is
// still running when its request gives up. A disconnect, or the third failed heartbeat,
// then frees the session while such a write runs on; when the write fails it falls back,
// logs and writes again with what it owns, never with the freed session's memory.
TEST(BleController, AnAcknowledgementStillRunningWhenTheSessionIsClosedOwnsWhatItUses) {
    // The session is closed once by command after a timed-out query and once by the third failed
    // heartbeat, because each is a separate way to free it under a running write.
    for (const bool by_heartbeat : {false, true}) {
        Rig rig;
        auto device = rig.device("sim-a", "kestrane-a", -40);
        rig.scan_and_connect("kestrane-a");
        // A write now takes 5 s, while a request gives up after 3 s, so a write started late in a
        // request is sure to outlive it.
        device->set_delays(5s, 0ms);
        milliseconds closed_at{};
        if (by_heartbeat) {
            rig.wait(200s);
            ASSERT_FALSE(rig.snapshots.empty());
            EXPECT_EQ(rig.snapshots.back().snapshot.last_error, "BLE heartbeat failed");
            closed_at = rig.snapshots.back().at;
        } else {
            EXPECT_EQ(text_of(rig.call(ble_query_device(*rig.controller))),
                      "Timed out waiting for BLE response after 3s");
            const auto closed = rig.call(ble_disconnect(*rig.controller));
            ASSERT_TRUE(closed) << closed.error();
            closed_at = rig.clock->elapsed();
        }
        EXPECT_FALSE(device->connected()) << by_heartbeat;
        rig.wait(10s);  // the write that outlived its wait ends, failing: the link is gone
        std::vector<nlohmann::ordered_json> fallbacks;
        for (const auto& [at, fields] : rig.events) {
            // Earlier requests may have logged fallbacks of their own; only those from the closing
            // onwards belong to the write that outlived the session.
            if (at >= closed_at && fields.value("message", "") == "qos.write.fallback") fallbacks.push_back(fields);
        }
        ASSERT_EQ(fallbacks.size(), 1u) << by_heartbeat;
        // The name and signal are still right in an event logged after the session was freed,
        // which shows that the write carried its own copies.
        EXPECT_EQ(fallbacks[0]["device_name"], "kestrane-a");
        EXPECT_EQ(fallbacks[0]["rssi"], -40);
        EXPECT_EQ(fallbacks[0]["error"], "Not connected");
    }
}

TEST(BleController, HeartbeatFailuresCountOnlyInARowAndOkFalseIsAFailure) {
    {
        Rig rig;
        auto device = rig.device("sim-a", "kestrane-a", -40);
        rig.scan_and_connect("kestrane-a");
        const std::size_t shown = rig.snapshots.size();
        // Two failed heartbeats (three unanswered attempts each), one good one, two failed.
        device->faults().unanswered_requests = 6;
        // Six unanswered attempts use up two heartbeats, about 18 s. The rest of the 40 s leaves
        // room for a good one, which sets the count back to zero.
        rig.wait(40s);
        device->faults().unanswered_requests = 6;
        rig.wait(40s);
        // Four heartbeats have failed by now, but never three in a row, so the session stands and
        // nothing was broadcast.
        EXPECT_EQ(rig.snapshots.size(), shown);
        EXPECT_EQ(rig.call(ble_status(*rig.controller)).value()["connectedName"], "kestrane-a");
    }
    {
        Rig rig;
        auto device = rig.device("sim-a", "kestrane-a", -40);
        rig.scan_and_connect("kestrane-a");
        device->faults().not_ok = true;
        // A refusal is answered without a timeout, so the failures follow the 5 s period and three
        // of them fit into 16 s.
        rig.wait(16s);
        ASSERT_FALSE(rig.snapshots.empty());
        EXPECT_EQ(rig.snapshots.back().snapshot.last_error, "BLE heartbeat failed");
        // Three requests and no more: the heartbeats stop once the session is closed.
        EXPECT_EQ(rig.request_times("link.heartbeat").size(), 3u);
    }
}

TEST(BleController, ALongCommandDelaysTheNextHeartbeatWithoutABurst) {
    Rig rig;
    auto device = rig.device("sim-a", "kestrane-a", -40);
    rig.scan_and_connect("kestrane-a");
    rig.wait(2s);
    auto beats = rig.request_times("link.heartbeat");
    ASSERT_FALSE(beats.empty());
    // Three unanswered attempts: the query takes 9 s, longer than the 5 s period.
    device->faults().unanswered_requests = 3;
    const milliseconds started = rig.clock->elapsed();
    EXPECT_FALSE(rig.call(ble_query_device(*rig.controller)));
    const milliseconds ended = rig.clock->elapsed();
    EXPECT_GE(ended - started, 9s);
    rig.wait(12s);
    std::vector<milliseconds> after;
    for (milliseconds at : rig.request_times("link.heartbeat")) {
        // Leaves out the beats sent before the query, so the first entry is the one the query held
        // up.
        if (at > started) after.push_back(at);
    }
    ASSERT_GE(after.size(), 3u);
    // A heartbeat fell due during the query and goes out the moment it ends. The period then
    // counts from there: beats at 0, 5 and 10 s after the end, with none squeezed in to catch up.
    EXPECT_EQ(after[0], ended);
    EXPECT_EQ(after[1], ended + 5s);
    EXPECT_EQ(after[2], ended + 10s);
}

TEST(BleController, StatusBroadcastsNothing) {
    Rig rig;
    auto status = rig.call(ble_status(*rig.controller));
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value(), to_json(BleStatusSnapshot{}));
    // Gives a late broadcast time to arrive before the list is checked for being empty.
    rig.wait(1s);
    EXPECT_TRUE(rig.snapshots.empty());
}

TEST(BleController, EveryCommandFailsWhenTheWorkerIsGone) {
    boost::asio::io_context context;
    // The test holds the worker's end of the channel itself and never runs a worker, so it decides
    // when that end disappears.
    auto [commands, inbox] = async::unbounded<BleCmd>();
    auto [status, unused] = async::broadcast<BleStatusSnapshot>(kStatusCapacity);
    BleController controller(commands, status);
    // A command the worker took in but dropped unanswered.
    std::optional<CommandOutcome> pending;
    boost::asio::co_spawn(
        context, [&]() -> central::Task<void> { pending.emplace(co_await ble_status(controller)); },
        boost::asio::detached);
    // Runs the command up to the point where it is queued and its task waits for the reply.
    context.poll();
    { auto dropped = std::move(inbox); }
    // The inbox has just been destroyed with the queued command inside it. Losing the reply's
    // other end must wake the waiting task with an error instead of leaving it suspended for good.
    context.restart();
    context.poll();
    ASSERT_TRUE(pending);
    EXPECT_EQ(text_of(*pending), "BLE worker is not running");

    std::vector<CommandOutcome> outcomes;
    // From here the channel is already closed, so these commands fail on sending and not while
    // waiting, with the same text. The lambda is a named local because its coroutine reads the
    // captures through it and it must outlive the run.
    auto all = [&]() -> central::Task<void> {
        auto first = ble_scan_start(controller, "kestrane", std::nullopt);
        outcomes.push_back(co_await std::move(first));
        outcomes.push_back(co_await ble_scan_stop(controller));
        auto connecting = ble_connect(controller, "kestrane-a");
        outcomes.push_back(co_await std::move(connecting));
        outcomes.push_back(co_await ble_disconnect(controller));
        auto aliasing = ble_set_alias(controller, "a");
        outcomes.push_back(co_await std::move(aliasing));
        outcomes.push_back(co_await ble_query_device(controller));
        outcomes.push_back(co_await ble_wifi_scan(controller));
        auto provisioning = ble_wifi_provision(controller, "lab", std::nullopt);
        outcomes.push_back(co_await std::move(provisioning));
        outcomes.push_back(co_await ble_status(controller));
    };
    boost::asio::co_spawn(context, all(), boost::asio::detached);
    context.restart();
    context.poll();
    ASSERT_EQ(outcomes.size(), 9u);
    for (const auto& outcome : outcomes) EXPECT_EQ(text_of(outcome), "BLE worker is not running");
}

TEST(BleController, StartRunsTheWorkerOnItsOwnNamedThread) {
    // The manager has no adapters, so the scan below has a known error on any machine, whatever
    // Bluetooth hardware it has.
    BleController controller = BleController::start(
        [](std::shared_ptr<central::Clock>) { return std::make_shared<central::SimulatedManager>(); },
        quiet());
    // The worker's thread posts replies into this context and may still be inside that
    // post when the reply has run here, so the context outlives the test.
    static auto* const host_context = new boost::asio::io_context;
    boost::asio::io_context& host = *host_context;
    // The context is kept between repeated runs of this test in one process, and a finished `run`
    // leaves it stopped.
    host.restart();
    std::optional<CommandOutcome> status;
    std::optional<CommandOutcome> scan;
    boost::asio::co_spawn(
        host,
        [&]() -> central::Task<void> {
            status.emplace(co_await ble_status(controller));
            auto scanning = ble_scan_start(controller, "kestrane", 3);
            scan.emplace(co_await std::move(scanning));
        },
        boost::asio::detached);
    host.run();
    ASSERT_TRUE(status && scan);
    EXPECT_EQ(status->value(), to_json(BleStatusSnapshot{}));
    EXPECT_EQ(text_of(*scan), "No Bluetooth adapters found");
    bool named = false;
    // On Linux this directory has one entry for each thread of the process, and `comm` holds the
    // thread's name. The controller is still in scope here, so the worker has not been told to end
    // and its thread can be found.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "gcs-ble";
    }
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace vantor::ble
