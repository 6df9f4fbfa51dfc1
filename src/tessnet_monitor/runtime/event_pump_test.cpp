// The event pump on a channel of the test's own: coalescing of visual samples, the lag
// report, the inbound byte count and the end with the channel.
#include "tessnet_monitor/runtime/event_pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;

// The message id repeats the sequence, so a test can tell which sample survived. The defaults make
// an event that is_lossy_visual_event accepts; another major version or operation makes one it
// rejects.
v2::Event visual_sample(const std::string& peer, const std::string& stream, std::uint64_t sequence,
                        std::uint16_t major = 1, std::uint8_t operation = 4) {
    protocol::StreamSample sample;
    sample.stream_uid = stream;
    sample.sequence = sequence;
    v2::Message m;
    m.peer_id = peer;
    m.operation = operation;
    m.message_id = sequence;
    m.type_ref = {"org.tessnet.visual", "Sample", major, 3};
    m.payload = protocol::encode_stream_sample(sample).value();
    return v2::event::Stream{m};
}

using ::vantor::testing::eventually;

// Wraps an event as the shared constant value that the mailbox takes from the channel.
SharedEvent shared(v2::Event e) { return std::make_shared<const v2::Event>(std::move(e)); }

TEST(VisualMailbox, TenSamplesOfOneStreamLeaveTheNewestAndOtherKeysStaySeparate) {
    VisualMailbox mailbox;
    // All ten share the key "p1:cam", so each replaces the one before and only message id 10 is
    // left.
    for (std::uint64_t i = 1; i <= 10; ++i) mailbox.park(shared(visual_sample("p1", "cam", i)));
    mailbox.park(shared(visual_sample("p1", "lidar", 1)));
    mailbox.park(shared(visual_sample("p2", "cam", 1)));
    // Two bytes do not decode as a sample, so the key falls back to the message id. Ids 77 and 78
    // then stay apart instead of replacing each other.
    v2::Message broken;
    broken.peer_id = "p1";
    broken.message_id = 77;
    broken.operation = 4;
    broken.payload = {1, 2};
    mailbox.park(shared(v2::event::Stream{broken}));
    broken.message_id = 78;
    mailbox.park(shared(v2::event::Stream{broken}));
    auto parked = mailbox.take();
    ASSERT_EQ(parked.size(), 5u);
    EXPECT_EQ(std::get<v2::event::Stream>(*parked.at("p1:cam")).message.message_id, 10u);
    EXPECT_TRUE(parked.count("p1:lidar") && parked.count("p2:cam") && parked.count("p1:77") && parked.count("p1:78"));
    // The first take swapped the whole map out, so nothing is handed over twice.
    EXPECT_TRUE(mailbox.take().empty());
}

// The key is read from the front of the sample alone: the rest is the drain task's to decode.
TEST(VisualMailbox, TheKeyNeedsOnlyTheStreamUid) {
    // Losing its last byte leaves the sample incomplete. Had the key needed the whole payload, it
    // would have fallen back to the message id and read "p1:5".
    auto cut = visual_sample("p1", "radar", 5);
    std::get<v2::event::Stream>(cut).message.payload.pop_back();
    EXPECT_EQ(visual_mailbox_key(cut), "p1:radar");
}

// The two rejected samples each differ from the accepted one in a single respect: major version 2,
// then operation 2. The peer link is rejected because it is not a stream event.
TEST(VisualMailbox, WhatIsAVisualSample) {
    EXPECT_TRUE(is_lossy_visual_event(visual_sample("p", "s", 1)));
    EXPECT_FALSE(is_lossy_visual_event(visual_sample("p", "s", 1, 2)));
    EXPECT_FALSE(is_lossy_visual_event(visual_sample("p", "s", 1, 1, 2)));
    EXPECT_FALSE(is_lossy_visual_event(v2::event::PeerLink{"p", false}));
    EXPECT_EQ(visual_mailbox_key(v2::event::PeerLink{"p", false}), "visual");
}

// Adds up every bucket, so the result does not depend on which one the given time falls into. The
// caller holds the lock, and "c1" must exist or at() throws.
std::uint64_t inbound_bytes(const model::TessnetMonitorInner& inner) {
    std::uint64_t total = 0;
    for (const auto& b : inner.connections.at("c1").traffic.inbound.buckets()) total += b.byte_count;
    return total;
}

// The recording dispatch stands in for process_event, so tests see which events the pump hands on
// without any handler running. It is called on the executor's threads, hence the mutex around the
// list.
struct Pump : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
    vantor::async::Executor executor{2, 1};
    std::mutex mutex;
    std::vector<v2::Event> dispatched;
    Dispatch dispatch = [this](model::MonitorState&, const v2::Event& e, const OutwardSenders&) {
        std::lock_guard lock(mutex);
        dispatched.push_back(e);
    };
    // Only the sending halves are kept, as no test on this fixture reads what goes outward.
    OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                           vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                           vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};

    std::size_t dispatch_count() {
        std::lock_guard lock(mutex);
        return dispatched.size();
    }
};

TEST_F(Pump, ALagIsLoggedAndReceptionGoesOnAndTheChannelsCloseEndsBothTasks) {
    auto [tx, rx] = vantor::async::broadcast<v2::Event>(512);
    // All 549 events are sent before the pump exists, so the overflow does not depend on timing:
    // the channel holds 512 and the oldest 37, "p0" to "p36", are overwritten.
    for (int i = 0; i < 512 + 37; ++i) tx.send(v2::event::PeerLink{"p" + std::to_string(i), true});
    spawn_event_pump(state, executor, std::move(rx), senders, dispatch);
    ASSERT_TRUE(eventually([&] { return dispatch_count() == 512; }));
    auto logs = model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { return inner.logs; });
    // The whole overflow arrives as one lag report, so 37 lost events make one entry, not 37.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, "warn");
    EXPECT_EQ(logs[0].source, "tessnet-ingress");
    EXPECT_EQ(logs[0].message, "TessNet event receiver dropped 37 queued events");
    EXPECT_EQ(std::get<v2::event::PeerLink>(dispatched.front()).peer_id, "p37");

    // Samples parked just before the end are still dispatched, once per key.
    for (std::uint64_t i = 1; i <= 10; ++i) tx.send(visual_sample("p1", "cam", i));
    { auto gone = std::move(tx); }
    // The tasks reach the fixture through the dispatch they hold, so they have to end before it is
    // destroyed.
    EXPECT_TRUE(executor.tasks().wait_idle(10s)) << "the pump outlived its channel";
    // The 512 links plus one to ten samples: the drain task may run between two parks, so how many
    // of the ten get replaced unseen varies from run to run.
    EXPECT_GE(dispatch_count(), 513u);
    EXPECT_LE(dispatch_count(), 522u);
    std::lock_guard lock(mutex);
    // However the ten were split up, the mailbox held the newest last and a single task empties
    // it, so id 10 ends the list.
    EXPECT_EQ(std::get<v2::event::Stream>(dispatched.back()).message.message_id, 10u) << "the newest comes last";
}

TEST_F(Pump, InboundBytesCountOnTheMessagesConnectionOnly) {
    model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
        model::ConnectionContext c(clock.steady_now());
        c.connection_id = "c1";
        // The message below repeats this peer id, session and endpoint uid, which is how the
        // look-up finds "c1".
        c.peer.id = "tcp://127.0.0.1:1";
        c.session_id = 5;
        c.endpoint_uid = "vehicle-1";
        inner.connections.emplace("c1", std::move(c));
        v2::Message m;
        m.peer_id = "tcp://127.0.0.1:1";
        m.session_id = 5;
        m.source_uid = "vehicle-1";
        m.payload = {1, 2, 3};
        observe_ingress(inner, v2::event::Rpc{m}, 1000);
        m.session_id = 6;  // no such connection
        observe_ingress(inner, v2::event::Rpc{m}, 1000);
        // Back to the matching session, so the empty payload alone keeps this message from being
        // counted.
        m.session_id = 5;
        m.payload.clear();
        observe_ingress(inner, v2::event::Rpc{m}, 1000);
        EXPECT_EQ(inbound_bytes(inner), 3u);
        inner.connections.at("c1").manual_disconnect = true;
        // One byte on a matching session would bring the total to 4; it stays at 3 because the
        // operator disconnected the connection.
        m.payload = {1};
        observe_ingress(inner, v2::event::Rpc{m}, 1000);
        EXPECT_EQ(inbound_bytes(inner), 3u);
    });
}

// On the steady clock, while a foreign thread floods the channel in bursts: every event is
// dispatched once and in order, and the 100 ms tick keeps running in between and once the
// channel is idle (it marks a vehicle whose connection is gone "disconnected", which the
// test undoes each time).
TEST(PumpOnTheSteadyClock, AFloodLosesNothingAndTheTickKeepsRunning) {
    auto state = model::create_tessnet_monitor_state({});
    vantor::async::Executor executor{4, 1};
    // The receiver is kept here because the telemetry sent when a tick marks the vehicle is how
    // the test sees that tick.
    auto [telemetry, ticks] = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(64);
    OutwardSenders senders{telemetry, vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                           vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    // Clearing the failure text gives the next tick something to mark, and so to send, again.
    const auto mark_fresh = [&] {
        model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
            inner.vehicles.at("v1").localization->failure_text.reset();
        });
    };
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) {
        model::VehicleContext v;
        v.vehicle_key = "v1";
        // No connection with this id is ever added, so the vehicle counts as disconnected at each
        // tick.
        v.connection_id = "gone";
        v.entity_uid = "uav1";
        v.attached = true;
        model::LocalizationContext localization;
        localization.session_id = 7;
        v.localization = localization;
        inner.vehicles.emplace("v1", std::move(v));
    });
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    Dispatch dispatch = [&](model::MonitorState&, const v2::Event& e, const OutwardSenders&) {
        std::lock_guard lock(mutex);
        // The peer id carries the event's number, so the list shows both losses and changes of
        // order.
        seen.push_back(std::stoull(std::get<v2::event::PeerLink>(e).peer_id));
    };
    constexpr std::uint64_t kEvents = 60000;
    // The channel has room for every event, so it cannot lag even if the pump falls far behind; a
    // missing event would be the pump's own loss.
    auto [tx, rx] = vantor::async::broadcast<v2::Event>(kEvents);
    spawn_event_pump(state, executor, std::move(rx), senders, dispatch);
    std::atomic<bool> flooding{true};
    std::atomic<bool> close{false};
    // The thread owns the only sender, so the channel closes when the thread ends and not before.
    std::thread flood([&flooding, &close, tx = std::move(tx)]() mutable {
        for (std::uint64_t i = 0; i < kEvents; ++i) {
            tx.send(v2::event::PeerLink{std::to_string(i), true});
            // 60000 events in bursts of 100 make 600 pauses of at least 1 ms. The flood therefore
            // lasts 600 ms or more, room for about six ticks where the test asks for three.
            if (i % 100 == 99) std::this_thread::sleep_for(1ms);
        }
        flooding = false;
        while (!close) std::this_thread::sleep_for(1ms);  // the channel stays open, idle
    });
    int ticked_during_flood = 0;
    while (flooding && ticked_during_flood < 5) {
        auto r = ticks.recv_for(5s);
        if (!r.has_value()) {
            ADD_FAILURE() << "no tick for 5 s under the flood";
            break;
        }
        EXPECT_EQ((*r.value)->vehicle_key, "v1");
        EXPECT_TRUE((*r.value)->localization.has_value());
        // A tick received after the flood has ended proves nothing about starvation, so it is not
        // counted.
        ticked_during_flood += flooding ? 1 : 0;
        mark_fresh();
    }
    while (flooding) std::this_thread::sleep_for(1ms);
    // Idle now: only the wait's deadline ends it for the tick.
    ticks.try_recv();
    // A tick may have marked the vehicle since the last reset; unless that is cleared, the idle
    // ticks would find nothing new to send.
    mark_fresh();
    auto idle_tick = ticks.recv_for(5s);
    EXPECT_TRUE(idle_tick.has_value()) << "no tick for 5 s on an idle channel";
    // Lets the flood thread return and drop its sender, which in turn ends both pump tasks.
    close = true;
    flood.join();
    EXPECT_GE(ticked_during_flood, 3) << "the flood ended first: too short to show the ticks";
    // The dispatch refers to the local mutex and list, so the tasks must be finished before these
    // go out of scope.
    EXPECT_TRUE(executor.tasks().wait_idle(10s)) << "the pump outlived its channel";
    std::lock_guard lock(mutex);
    // Stops the test on a wrong count, so the loop below never indexes past the end.
    ASSERT_EQ(seen.size(), kEvents) << "events lost";
    for (std::uint64_t i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], i);
    // An empty log confirms that no lag was reported along the way.
    model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { EXPECT_TRUE(inner.logs.empty()); });
}

}  // namespace
}  // namespace tessnet_monitor::runtime
