// The liveness loop against the simulated vehicle on 127.0.0.1, on a monitor clock the test
// moves: silence, interruption, recovery and disconnection; probe spacing and round trips;
// and a hundred connections that leave nothing behind.
#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/arrival_ledger.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/heap_trim.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/link_health/coordinator.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::runtime::link_health {
namespace {

using namespace std::chrono_literals;
using model::ConnectionState;
using model::LivenessCause;
using model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_testing::FrameTap;
using tessnet_testing::TapFrame;
using tessnet_monitor::testing::SimRule;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

const std::string kSecret = "liveness-test-secret";
// Discovery port 0 fails the directed scan at once, so a connect takes no 1.2 s wait.
constexpr std::uint16_t kDirectedScanFails = 0;
const std::string kUid = "sim-liveness";
constexpr std::int64_t kWallMs = 1'750'000'000'000;

using ::vantor::testing::eventually;

struct Liveness : tessnet_monitor::testing::MonitorSystemTest {
    std::mutex pass_mutex;
    std::condition_variable pass_done;
    int passes = 0;

    Liveness() : MonitorSystemTest(tessnet_monitor::testing::MonitorSetup::sized(2, 4)) { clock.set_wall_ms(kWallMs); }
    // Stopped ahead of the members its pass loop reports to.
    ~Liveness() override { stop(*state); }

    // A started monitor and a vehicle whose replies follow `rules`. The started loop is
    // replaced by one that reports each pass, so the test moves the clock only between
    // passes and every pass falls exactly 250 ms after the one before.
    void start_monitor(std::vector<SimRule> rules = {}) {
        SimVehicleOptions o;
        o.endpoint_uid = kUid;
        o.shared_secret = kSecret;
        o.script = std::move(rules);
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        ASSERT_EQ(MonitorSession::start_monitor(station(4, "liveness-test", kSecret)), "");
        auto flag = spawn(state, executor, [this] {
            {
                std::lock_guard lock(pass_mutex);
                ++passes;
            }
            pass_done.notify_all();
        });
        locked([&](TessnetMonitorInner& inner) { inner.resources.link_health_stop = flag; });
        wait_for_passes(1);
    }

    void wait_for_passes(int count) {
        std::unique_lock lock(pass_mutex);
        ASSERT_TRUE(pass_done.wait_for(lock, 10s, [&] { return passes >= count; })) << "pass " << count;
    }

    // The next pass, 250 ms after the last.
    void pass() {
        int next = 0;
        {
            std::lock_guard lock(pass_mutex);
            next = passes + 1;
        }
        clock.advance(kPassPause);
        wait_for_passes(next);
    }

    // Connects on a still clock and waits until the vehicle's directory reply is applied.
    std::string connect_vehicle() {
        auto result = connect_to(vehicle->port(), kDirectedScanFails);
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        auto connected = result.get();
        EXPECT_TRUE(connected) << connected.error();
        const std::string id = connection_id_of(kUid, "127.0.0.1", vehicle->port());
        EXPECT_TRUE(eventually([&] {
            return locked([&](TessnetMonitorInner& inner) {
                auto found = inner.connections.find(id);
                return found != inner.connections.end() && found->second.state == ConnectionState::active &&
                       !found->second.vehicle_keys.empty();
            });
        }));
        return id;
    }

    // What the tests read of a connection (the context itself holds one-shot senders).
    struct Seen {
        ConnectionState state;
        model::LinkHealth link_health;
        std::vector<std::string> vehicle_keys;
    };

    Seen connection(const std::string& id) {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.connections.at(id);
            return Seen{c.state, c.link_health, c.vehicle_keys};
        });
    }

    bool probe_outstanding(const std::string& id) {
        return connection(id).link_health.pending_probe_correlation_id.has_value();
    }

    std::size_t directory_requests() const {
        const auto seen = vehicle->requests_seen();
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const auto& r) {
            return r.family == 3 && r.type_ref.name == "entity_directory";
        }));
    }

    // A granted lease on the connection's vehicle, as the authority coordinator leaves it.
    void grant_lease(const std::string& id) {
        locked([&](TessnetMonitorInner& inner) {
            auto& v = inner.vehicles.at(inner.connections.at(id).vehicle_keys.front());
            v.attached = true;
            v.authority_state = "CONTROLLER";
            auto lease = model::AuthorityLease::create("org.tessnet.mobility", inner.clock.steady_now());
            lease.state = "CONTROLLER";
            lease.requires_revalidation = false;
            v.authority_leases.insert_or_assign(lease.scope, lease);
        });
    }

    // A neighbour: an authenticated session (id 5) as `uid` on the monitor's own listener;
    // none when it could not be opened.
    std::unique_ptr<FrameTap> open_neighbour(const std::string& uid) {
        auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
        auto neighbour = FrameTap::connect(tessnet_v2_runtime_listening_port(runtime->raw()));
        if (!neighbour || !neighbour->open_session(5, uid, kSecret,
                                                   {{"org.tessnet.mobility", 1, 0, "mobility-v1"},
                                                    {"com.kestrane.vantor", 2, 9, "vantor-v2.9"},
                                                    {"org.tessnet.system", 1, 1, "system-clock-sync-v1"}})) {
            return nullptr;
        }
        return neighbour;
    }

    // The monitor-log lines of a lagging event channel.
    long dropped_lines() {
        return locked([](TessnetMonitorInner& inner) {
            return std::count_if(inner.logs.begin(), inner.logs.end(), [](const auto& entry) {
                return entry.message.find("TessNet event receiver dropped") != std::string::npos;
            });
        });
    }

    // Holds the monitor lock on a thread of its own, so the ingress task is held up on the
    // event it has taken; the lock goes at release() or with the holder, before its thread
    // is joined, so a failed assertion never leaves the thread waiting.
    class LockHolder {
    public:
        explicit LockHolder(Liveness& test)
            : thread_([this, &test, gate = release_.get_future().share()] {
                  test.locked([&](TessnetMonitorInner&) {
                      held_.set_value();
                      gate.wait();
                  });
              }) {}
        LockHolder(const LockHolder&) = delete;
        LockHolder& operator=(const LockHolder&) = delete;
        ~LockHolder() { release(); }
        bool held() { return held_.get_future().wait_for(10s) == std::future_status::ready; }
        void release() {
            if (!std::exchange(released_, true)) release_.set_value();
        }

    private:
        std::promise<void> release_;
        std::promise<void> held_;
        bool released_ = false;
        std::jthread thread_;
    };

    nlohmann::ordered_json snapshot_vehicle(const std::string& id) {
        auto snapshot = vantor::record::to_value(model::take_monitor_snapshot(*state));
        for (const auto& v : snapshot["vehicles"]) {
            if (v["descriptor"]["connectionId"] == id) return v;
        }
        return {};
    }
};

TEST_F(Liveness, SilenceInterruptsAnAnsweredProbeRecoversAndAnExpiredWindowOrATcpCloseEnds) {
    start_monitor();
    const std::string id = connect_vehicle();
    grant_lease(id);
    const Instant last_inbound = connection(id).link_health.last_inbound_instant;
    ASSERT_EQ(last_inbound, clock.steady_now()) << "the clock stood still while connecting";

    const std::size_t dropped_before = vehicle->directory_requests_dropped();
    vehicle->set_quiet(true);
    for (int i = 1; i < 10; ++i) {
        pass();
        ASSERT_EQ(connection(id).state, ConnectionState::active) << (i * 250) << " ms of silence";
    }
    // The probe of the first silent pass is still on its way on a loaded machine; counted
    // now, so the count below can only move for the probe of the interruption.
    ASSERT_TRUE(eventually([&] { return vehicle->directory_requests_dropped() > dropped_before; }));
    const std::size_t dropped = vehicle->directory_requests_dropped();
    pass();  // 2.5 s since the last inbound message
    auto c = connection(id);
    EXPECT_EQ(c.state, ConnectionState::interrupted);
    EXPECT_EQ(c.link_health.liveness_cause, LivenessCause::inbound_timeout);
    EXPECT_EQ(c.link_health.liveness_reason, "Bridge 无响应，正在确认链路状态");
    EXPECT_TRUE(c.link_health.pending_probe_correlation_id) << "a probe goes out in the same pass";
    auto v = snapshot_vehicle(id);
    EXPECT_EQ(v["authorityState"], "RECOVERING");

    // The vehicle answers again: the next probe, after the lost one times out, recovers it.
    // The lost one must have reached the quiet vehicle first, or it would be answered late.
    ASSERT_TRUE(eventually([&] { return vehicle->directory_requests_dropped() > dropped; }));
    vehicle->set_quiet(false);
    for (int i = 0; i < 9; ++i) pass();
    ASSERT_EQ(connection(id).state, ConnectionState::interrupted) << "the lost probe still waits";
    pass();  // 2.5 s after the unanswered probe: a new one, which is answered
    ASSERT_TRUE(eventually([&] { return connection(id).state == ConnectionState::active; }));
    c = connection(id);
    EXPECT_EQ(c.link_health.liveness_cause, LivenessCause::none);
    EXPECT_EQ(c.link_health.liveness_failure_count, 0u);
    v = snapshot_vehicle(id);
    EXPECT_EQ(v["authorityState"], "RECOVERING");
    ASSERT_FALSE(v["authorityLeases"].empty());
    for (const auto& lease : v["authorityLeases"]) EXPECT_EQ(lease["requiresRevalidation"], true);

    // Silent again: interrupted at 2.5 s, disconnected at the first pass 5 s later.
    ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); }));
    vehicle->set_quiet(true);
    for (int i = 1; i < 10; ++i) pass();
    ASSERT_EQ(connection(id).state, ConnectionState::active);
    pass();
    ASSERT_EQ(connection(id).state, ConnectionState::interrupted);
    for (int i = 1; i < 20; ++i) {
        pass();
        ASSERT_EQ(connection(id).state, ConnectionState::interrupted) << (i * 250) << " ms into the window";
    }
    pass();
    c = connection(id);
    EXPECT_EQ(c.state, ConnectionState::disconnected);
    EXPECT_EQ(c.link_health.liveness_reason, "Bridge 无响应，链路已确认断开");
    EXPECT_EQ(c.link_health.liveness_cause, LivenessCause::inbound_timeout);

    // A new connection, closed by the vehicle. The library ends the connection's session
    // before it reports the link down, so the session is lost; the link-down event that
    // follows finds nothing left to interrupt.
    vehicle->set_quiet(false);
    const std::string again = connect_vehicle();
    vehicle->hang_up();
    ASSERT_TRUE(eventually([&] { return connection(again).state == ConnectionState::lost; }))
        << model::text_of(connection(again).state);
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.link_event",
                                        {{"connection_id", again}, {"link_up", false}, {"state", "LOST"}}));
    c = connection(again);
    EXPECT_EQ(c.link_health.liveness_cause, LivenessCause::session_lost);
    EXPECT_EQ(c.link_health.liveness_reason, "TessNet 会话已丢失");
    EXPECT_FALSE(c.link_health.link_up);
    EXPECT_EQ(snapshot_vehicle(again)["authorityState"], "RECOVERING");
}

TEST_F(Liveness, AConnectionInterruptedWhileConnectingIsNotMadeActiveByTheConnect) {
    start_monitor({SimRule{"ClockSyncRequest", 6, SimBehaviour::silent, 0ms, -1},
                   SimRule{"entity_directory", 3, SimBehaviour::silent, 0ms, -1}});
    auto result = connect_to(vehicle->port(), kDirectedScanFails);
    const std::string id = connection_id_of(kUid, "127.0.0.1", vehicle->port());
    ASSERT_TRUE(eventually([&] {
        // Registered, and the clock request's 4 s wait fixed.
        return locked([&](TessnetMonitorInner& inner) {
            return inner.connections.count(id) == 1 && !inner.pending_system.empty();
        });
    }));
    for (int i = 0; i < 10; ++i) pass();
    ASSERT_EQ(connection(id).state, ConnectionState::interrupted) << "2.5 s without a reply";
    for (int i = 0; i < 6; ++i) pass();  // the clock request gives up after 4 s
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(connection(id).state, ConnectionState::interrupted);
    for (int i = 0; i < 14; ++i) pass();
    EXPECT_EQ(connection(id).state, ConnectionState::disconnected);
}

TEST_F(Liveness, ProbesGoOutASecondApartAndTheRoundTripIsTheMedianOfTheLastThree) {
    // Directory replies wait until the test lets them go, so each round trip is what the
    // monitor clock moved in between.
    start_monitor({SimRule{"entity_directory", 3, SimBehaviour::answer, 1h, -1}});
    auto result = connect_to(vehicle->port(), kDirectedScanFails);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(result.get());
    const std::string id = connection_id_of(kUid, "127.0.0.1", vehicle->port());
    ASSERT_TRUE(eventually([&] { return directory_requests() == 1; }));
    vehicle->release_delayed();
    ASSERT_TRUE(eventually([&] { return !connection(id).vehicle_keys.empty(); }));

    struct Step {
        std::chrono::milliseconds rtt;
        std::uint64_t median_ms;
    };
    const Step steps[] = {{100ms, 100}, {30ms, 65}, {60ms, 60}, {20ms, 30}, {240ms, 60}};
    std::uint64_t previous_sent_ms = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        pass();  // due: a probe
        ASSERT_TRUE(probe_outstanding(id)) << "probe " << i;
        const std::uint64_t sent_ms = connection(id).link_health.last_probe_sent_at_ms;
        if (i > 0) {
            EXPECT_EQ(sent_ms - previous_sent_ms, 1000u);
        }
        previous_sent_ms = sent_ms;
        ASSERT_TRUE(eventually([&] { return directory_requests() == i + 2; }));
        clock.advance(steps[i].rtt);
        vehicle->release_delayed();
        ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); }));
        const auto c = connection(id);
        EXPECT_EQ(c.link_health.median_rtt_ms, steps[i].median_ms) << "probe " << i;
        auto snapshot = vantor::record::to_value(model::take_monitor_snapshot(*state));
        EXPECT_EQ(snapshot["connections"][0]["lastProbeRttMs"], steps[i].median_ms);
        // The rest of the second: passes, but no probe.
        const int before = passes;
        clock.advance(kPassPause - steps[i].rtt);
        wait_for_passes(before + 1);
        for (int k = 0; k < 2; ++k) {
            pass();
            ASSERT_FALSE(probe_outstanding(id));
            ASSERT_EQ(connection(id).link_health.last_probe_sent_at_ms, sent_ms);
        }
    }
    EXPECT_EQ(directory_requests(), std::size(steps) + 1);
    EXPECT_EQ(connection(id).state, ConnectionState::active);
}

TEST_F(Liveness, ANeighboursFloodCostsTheHealthyLinkNeitherItsProbeReplyNorItsState) {
    // The bootstrap's directory request is answered at once, the first probe only when the
    // test lets it go, every later one at once.
    start_monitor({SimRule{"entity_directory", 3, SimBehaviour::answer, 0ms, 1},
                   SimRule{"entity_directory", 3, SimBehaviour::answer, 1h, 1}});
    const std::string id = connect_vehicle();
    auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    auto neighbour = open_neighbour("flooder");
    ASSERT_TRUE(neighbour);
    auto frame = [](std::uint8_t family, std::uint8_t operation, std::uint64_t message_id, std::string name) {
        TapFrame f;
        f.family = family;
        f.operation = operation;
        f.session_id = 5;
        f.message_id = message_id;
        f.source_uid = "flooder";
        f.type_name = std::move(name);
        f.payload.assign(64, 7);
        return f;
    };
    // What reached the channel, read as fast as it comes (the test's own receiver).
    std::atomic<std::uint64_t> markers{0};
    std::atomic<bool> reply_arrived{false};
    std::atomic<std::uint64_t> flood_seen{0};
    const std::string flooder = neighbour->runtime_side_peer_id();
    auto watch = runtime->subscribe();
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto r = watch.recv_for(10ms);
            if (r.status != vantor::async::RecvStatus::value) continue;
            if (const auto* rpc = std::get_if<tessnet::v2::event::Rpc>(&**r.value)) {
                markers = rpc->message.message_id;
            } else if (std::holds_alternative<tessnet::v2::event::EntityDirectory>(**r.value)) {
                reply_arrived = true;
            } else if (const auto* stream = std::get_if<tessnet::v2::event::Stream>(&**r.value)) {
                flood_seen += stream->message.peer_id == flooder ? 1 : 0;
            }
        }
    });

    const auto arrivals = locked([](TessnetMonitorInner& inner) { return inner.resources.arrivals; });
    pass();  // the first probe, held by the vehicle
    ASSERT_TRUE(probe_outstanding(id));
    ASSERT_TRUE(eventually([&] { return directory_requests() == 2; }));
    // The ingress task is held up (the monitor lock is taken from it) on the events it took
    // last, the marker or ones before it. It takes what is queued when it wakes, which may be
    // after the test's own receiver saw them, so the counts below allow for a batch of the
    // flood it took before it stopped.
    LockHolder holder(*this);
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(neighbour->send_frame(frame(6, 2, 1, "marker")));
    ASSERT_TRUE(eventually([&] { return markers == 1; }));
    vehicle->release_delayed();
    ASSERT_TRUE(eventually([&] { return reply_arrived.load(); }));
    // Then the neighbour floods: four times the channel's slots of samples.
    constexpr std::uint64_t kFlood = 4 * tessnet::v2::kEventChannelSlots;
    for (std::uint64_t i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(neighbour->send_frame(frame(4, 4, 100 + i, "stream.sample")));
    }
    // The flood's samples beyond its share are refused (every one went through the tap:
    // queued or refused), but not the request behind them: a peer's samples never take the
    // slots of its control-plane messages.
    ASSERT_TRUE(neighbour->send_frame(frame(6, 2, 2, "marker")));
    ASSERT_TRUE(eventually([&] { return flood_seen + arrivals->refused_total() == kFlood; }))
        << flood_seen << " samples queued, " << arrivals->refused_total() << " refused";
    ASSERT_TRUE(eventually([&] { return markers == 2; }));
    EXPECT_EQ(arrivals->queued_of(neighbour->runtime_side_peer_id()).bulk, model::ArrivalLedger::kQueuedPerPeer);
    // Two seconds pass before the monitor gets to the reply: its round trip still ends when
    // it arrived.
    const int before = passes;
    clock.advance(2s);
    holder.release();
    wait_for_passes(before + 1);
    ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); }));
    EXPECT_EQ(connection(id).link_health.median_rtt_ms, std::optional<std::uint64_t>(0));

    // The reply answered the probe, and later probes are answered at once: the link stays
    // ACTIVE past the 2.5 s an unanswered probe would have cost it.
    for (int i = 1; i <= 6; ++i) {
        pass();
        if (probe_outstanding(id) && connection(id).link_health.last_probe_confirmed_at_ms != 0) {
            ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); })) << "probe of pass " << i;
        }
        const auto c = connection(id);
        ASSERT_EQ(c.state, ConnectionState::active) << (2000 + i * 250) << " ms after the probe";
        ASSERT_NE(c.link_health.last_probe_confirmed_at_ms, 0u) << "the held reply answered the first probe";
    }
    EXPECT_EQ(connection(id).link_health.liveness_failure_count, 0u);
    // The flood cost the neighbour its own samples, logged once for the interval.
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.ingress.share_exceeded",
                                        {{"peer_id", neighbour->runtime_side_peer_id()}}));
}

// A neighbour flooding requests, not samples, costs the healthy link nothing either: its
// requests beyond its share are refused on the receive thread, the channel never overflows,
// and the healthy vehicle's reply queued before the flood reaches the dispatcher.
TEST_F(Liveness, ANeighboursFloodOfRequestsLosesNoEventOfTheHealthyLink) {
    start_monitor({SimRule{"entity_directory", 3, SimBehaviour::answer, 0ms, 1},
                   SimRule{"entity_directory", 3, SimBehaviour::answer, 1h, 1}});
    const std::string id = connect_vehicle();
    auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    const auto arrivals = locked([](TessnetMonitorInner& inner) { return inner.resources.arrivals; });
    auto neighbour = open_neighbour("flooder");
    ASSERT_TRUE(neighbour);
    auto request = [](std::uint64_t message_id) {
        TapFrame f;
        f.family = 6;
        f.operation = 1;
        f.session_id = 5;
        f.message_id = message_id;
        f.source_uid = "flooder";
        f.type_name = "feature.list_request";
        f.payload.assign(64, 7);
        return f;
    };
    std::atomic<bool> reply_arrived{false};
    std::atomic<std::uint64_t> flood_seen{0};
    const std::string flooder = neighbour->runtime_side_peer_id();
    auto watch = runtime->subscribe();
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto r = watch.recv_for(10ms);
            if (r.status != vantor::async::RecvStatus::value) continue;
            if (std::holds_alternative<tessnet::v2::event::EntityDirectory>(**r.value)) reply_arrived = true;
            const auto* m = tessnet::v2::message_of(**r.value);
            if (m != nullptr && m->peer_id == flooder && m->message_id >= 100) ++flood_seen;
        }
    });
    pass();  // the first probe, held by the vehicle
    ASSERT_TRUE(probe_outstanding(id));
    ASSERT_TRUE(eventually([&] { return directory_requests() == 2; }));
    LockHolder holder(*this);
    ASSERT_TRUE(holder.held());
    vehicle->release_delayed();
    ASSERT_TRUE(eventually([&] { return reply_arrived.load(); }));
    // The ingress task is held up (the monitor lock is taken from it) on the reply, or on
    // events before it with the reply still queued; behind it, four times the channel's slots
    // of requests. It takes what is queued when it wakes, which may be after the test's own
    // receiver saw the reply: so the counts allow for a batch of the flood it took then.
    constexpr std::uint64_t kFlood = 4 * tessnet::v2::kEventChannelSlots;
    for (std::uint64_t i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(neighbour->send_frame(request(100 + i)));
    }
    // Every request went through the tap: queued, or refused there past the peer's share.
    ASSERT_TRUE(eventually([&] { return flood_seen + arrivals->refused_total() == kFlood; }))
        << flood_seen << " requests queued, " << arrivals->refused_total() << " refused";
    EXPECT_EQ(arrivals->queued_of(flooder).control, model::ArrivalLedger::kQueuedPerPeer);
    const int before = passes;
    clock.advance(250ms);
    holder.release();
    wait_for_passes(before + 1);
    ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); }));
    EXPECT_EQ(dropped_lines(), 0) << "the channel overflowed: the healthy link's events may have gone with it";
    EXPECT_EQ(connection(id).state, ConnectionState::active);
}

// A fleet: many neighbours, each streaming well within its own share, together outrun the
// held-up ingress task by more than the channel holds. Their samples are refused once they
// fill the samples' part of the channel, so the channel never overflows and the healthy
// vehicle's reply queued before them is not lost with its oldest events.
TEST_F(Liveness, AFleetOfNeighboursWithinTheirSharesLosesNoEventOfTheHealthyLink) {
    start_monitor({SimRule{"entity_directory", 3, SimBehaviour::answer, 0ms, 1},
                   SimRule{"entity_directory", 3, SimBehaviour::answer, 1h, 1}});
    const std::string id = connect_vehicle();
    auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    const auto arrivals = locked([](TessnetMonitorInner& inner) { return inner.resources.arrivals; });
    constexpr int kNeighbours = 8;
    constexpr std::uint64_t kSamplesEach = model::ArrivalLedger::kQueuedPerPeer - 28;
    static_assert(kNeighbours * kSamplesEach > tessnet::v2::kEventChannelSlots);
    std::vector<std::unique_ptr<FrameTap>> neighbours;
    for (int n = 0; n < kNeighbours; ++n) {
        neighbours.push_back(open_neighbour("fleet-" + std::to_string(n)));
        ASSERT_TRUE(neighbours.back());
    }
    auto sample = [](int n, std::uint64_t message_id) {
        TapFrame f;
        f.family = 4;
        f.operation = 4;
        f.session_id = 5;
        f.message_id = message_id;
        f.source_uid = "fleet-" + std::to_string(n);
        f.type_name = "stream.sample";
        f.payload.assign(64, 7);
        return f;
    };
    std::set<std::string> fleet;
    for (const auto& n : neighbours) fleet.insert(n->runtime_side_peer_id());
    std::atomic<bool> reply_arrived{false};
    std::atomic<std::uint64_t> samples_seen{0};
    auto watch = runtime->subscribe();
    std::jthread watcher([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto r = watch.recv_for(10ms);
            if (r.status != vantor::async::RecvStatus::value) continue;
            if (std::holds_alternative<tessnet::v2::event::EntityDirectory>(**r.value)) reply_arrived = true;
            // The fleet's own: the vehicle's samples, if it streams any, are not among them.
            const auto* stream = std::get_if<tessnet::v2::event::Stream>(&**r.value);
            if (stream != nullptr && fleet.contains(stream->message.peer_id)) ++samples_seen;
        }
    });
    pass();  // the first probe, held by the vehicle
    ASSERT_TRUE(probe_outstanding(id));
    ASSERT_TRUE(eventually([&] { return directory_requests() == 2; }));
    LockHolder holder(*this);
    ASSERT_TRUE(holder.held());
    vehicle->release_delayed();
    ASSERT_TRUE(eventually([&] { return reply_arrived.load(); }));
    for (std::uint64_t i = 0; i < kSamplesEach; ++i) {
        for (int n = 0; n < kNeighbours; ++n) ASSERT_TRUE(neighbours[n]->send_frame(sample(n, 100 + i)));
    }
    // Every sample went through the tap: queued, or refused there (a sample the vehicle
    // streamed meanwhile is refused as well once the samples' part of the channel is full).
    ASSERT_TRUE(eventually([&] { return samples_seen + arrivals->refused_total() >= kNeighbours * kSamplesEach; }))
        << samples_seen << " samples seen, " << arrivals->refused_total() << " refused";
    EXPECT_GT(arrivals->refused_total(), 0u);
    const int before = passes;
    clock.advance(250ms);
    holder.release();
    wait_for_passes(before + 1);
    ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); }));
    // The ingress task has taken everything queued, or lost some of it.
    ASSERT_TRUE(eventually([&] { return arrivals->queued() == 0 || dropped_lines() > 0; }));
    EXPECT_EQ(dropped_lines(), 0) << "the channel overflowed: the healthy link's events may have gone with it";
    EXPECT_EQ(connection(id).state, ConnectionState::active);
}

// After a neighbour's flood the ingress task gives the pages its events took back to the
// system (a trim of the heap, once the flood has stopped), so the station's memory comes back
// down instead of staying at the flood's peak.
TEST_F(Liveness, AFloodOverLeavesTheIngressTaskGivingTheHeapBack) {
    start_monitor({SimRule{"entity_directory", 3, SimBehaviour::answer, 0ms}});
    connect_vehicle();
    const auto arrivals = locked([](TessnetMonitorInner& inner) { return inner.resources.arrivals; });
    auto neighbour = open_neighbour("flooder");
    ASSERT_TRUE(neighbour);
    // Nothing else of this process trims meanwhile: the count moves for the ingress task only.
    const std::uint64_t before = vantor::platform::heap_trims();
    TapFrame f;
    f.family = 4;
    f.operation = 4;
    f.session_id = 5;
    f.source_uid = "flooder";
    f.type_name = "stream.sample";
    f.payload.assign(4096, 7);
    {
        // The task held up while the flood comes, so its share waits queued in full and the
        // task then takes it in full batches, as it does from a flood faster than it.
        LockHolder holder(*this);
        ASSERT_TRUE(holder.held());
        for (std::uint64_t i = 0; i < 4 * model::ArrivalLedger::kQueuedPerPeer; ++i) {
            f.message_id = 100 + i;
            ASSERT_TRUE(neighbour->send_frame(f));
        }
        // Its share full: the rest of the flood is refused.
        ASSERT_TRUE(eventually([&] { return arrivals->refused_total() > 0; }))
            << arrivals->queued_of(neighbour->runtime_side_peer_id()).bulk << " samples queued";
    }
    ASSERT_TRUE(eventually([&] { return arrivals->queued() == 0; }));
    EXPECT_EQ(vantor::platform::heap_trims(), before);
    // The monitor's ticks follow its clock: the first after the flood sees its full batches,
    // a later one without any gives the heap back.
    bool trimmed = false;
    for (int tick = 0; tick < 100 && !trimmed; ++tick) {
        clock.advance(100ms);
        std::this_thread::sleep_for(50ms);
        trimmed = vantor::platform::heap_trims() > before;
    }
    EXPECT_TRUE(trimmed) << "no trim of the heap after the flood";
}

TEST_F(Liveness, AHundredConnectionsOpenedAndDroppedLeaveNoTaskTimerOrRecord) {
    start_monitor();
    const auto parked_alarms = [&] { return clock.waits()->pending_alarms(); };
    pass();  // the loop that start spawned ends after its pause
    // What the started monitor parks and runs with no connection: the ingress tick, the
    // liveness pause and the other coordinators' passes.
    const auto sorted_tasks = [&] {
        auto running = executor.tasks().running();
        std::sort(running.begin(), running.end());
        return running;
    };
    ASSERT_TRUE(eventually([&] { return std::ranges::count(sorted_tasks(), "tessnet-link-health") == 1; }));
    // Every started loop parks one alarm once it has run its pass; a loaded machine may run
    // one late, so the idle figure is the most seen while ten looks 50 ms apart agree.
    std::size_t idle_alarms = parked_alarms();
    for (int agreeing = 0; agreeing < 10;) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = parked_alarms();
        agreeing = now == idle_alarms ? agreeing + 1 : 0;
        idle_alarms = std::max(idle_alarms, now);
    }
    const std::vector<std::string> idle_tasks = sorted_tasks();
    auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });

    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        vehicle->set_quiet(false);
        const std::string id = connect_vehicle();
        pass();
        ASSERT_TRUE(eventually([&] { return !probe_outstanding(id); })) << "connection " << i << " probed";
        if (i % 2 == 0) {
            // The vehicle closes the link: the session is lost, the record stays until the
            // next connect replaces it.
            // The next connect waits until the link is down here too, so the vehicle's close
            // of this one cannot meet the next link.
            vehicle->hang_up();
            ASSERT_TRUE(eventually([&] {
                const auto seen = connection(id);
                return seen.state == ConnectionState::lost && !seen.link_health.link_up;
            })) << i;
            pass();
        } else {
            // The operator disconnects; the connection is retired as the disconnect service does.
            const auto peer = locked([&](TessnetMonitorInner& inner) {
                observe_manual_disconnect(inner, id);
                auto peer_record = inner.connections.at(id).peer;
                inner.connections.erase(id);
                std::erase_if(inner.vehicles, [&](const auto& v) { return v.second.connection_id == id; });
                return peer_record;
            });
            runtime->close_peer(peer);
            pass();
        }
    }
    // Every wait of every connect has passed its deadline.
    for (int k = 0; k < 32; ++k) pass();

    EXPECT_TRUE(eventually([&] { return sorted_tasks() == idle_tasks; }));
    EXPECT_TRUE(eventually([&] { return parked_alarms() == idle_alarms; })) << parked_alarms() << " " << idle_alarms;
    locked([](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.connections.empty());
        EXPECT_TRUE(inner.vehicles.empty());
        EXPECT_LE(inner.session_capabilities.size(), 1u) << "one connection id, its last session";
        EXPECT_TRUE(inner.pending_system.empty());
        EXPECT_TRUE(inner.live_view_sessions.empty());
    });
}

// Passes without a runtime: every probe fails to send, which shows what a pass selects.
struct Pass : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    Pass() { vantor::diagnostics::testing::LogCapture::instance(); }

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    void add(const std::string& id, ConnectionState s, LivenessCause cause = LivenessCause::none) {
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(inner.clock.steady_now());
            c.connection_id = id;
            c.peer.id = "tcp://" + id;
            c.endpoint_uid = id;
            c.state = s;
            c.link_health.liveness_cause = cause;
            inner.connections.insert_or_assign(id, std::move(c));
        });
    }
};

TEST_F(Pass, SendFailuresCountWithoutMovingAndOnlyLiveLinkedConnectionsAreProbedOrTimedOut) {
    add("active", ConnectionState::active);
    add("interrupted", ConnectionState::interrupted, LivenessCause::inbound_timeout);
    add("manual", ConnectionState::active);
    add("invalid", ConnectionState::invalid);
    add("lost", ConnectionState::lost);
    add("down", ConnectionState::interrupted, LivenessCause::link_down);
    locked([&](TessnetMonitorInner& inner) {
        inner.connections.at("manual").manual_disconnect = true;
        inner.connections.at("down").link_health.link_up = false;
        // A wait that was outstanding when the session became INVALID still ends.
        auto& invalid = inner.connections.at("invalid").link_health;
        invalid.pending_probe_correlation_id = 8;
        invalid.probe_sent_instant = inner.clock.steady_now();
        invalid.probe_deadline = inner.clock.steady_now() + kProbeWait;
    });

    tick(*state);
    locked([&](TessnetMonitorInner& inner) {
        const auto& active = inner.connections.at("active");
        EXPECT_EQ(active.state, ConnectionState::active);
        EXPECT_EQ(active.link_health.liveness_cause, LivenessCause::probe_send_failure);
        EXPECT_EQ(active.link_health.liveness_reason, "Bridge 存活探测发送失败：TessNet runtime stopped");
        EXPECT_EQ(active.link_health.liveness_failure_count, 1u);
        EXPECT_EQ(active.link_health.next_probe_due, inner.clock.steady_now() + kProbeSpacing);
        const auto& interrupted = inner.connections.at("interrupted");
        EXPECT_EQ(interrupted.link_health.liveness_cause, LivenessCause::inbound_timeout) << "another cause stays";
        EXPECT_EQ(interrupted.link_health.liveness_failure_count, 1u);
        for (const char* untouched : {"manual", "invalid", "lost", "down"}) {
            EXPECT_EQ(inner.connections.at(untouched).link_health.liveness_failure_count, 0u) << untouched;
        }
    });

    // 2.5 s on: the active connection is silent, the invalid one's wait ends, once.
    for (int i = 0; i < 10; ++i) {
        clock.advance(kPassPause);
        tick(*state);
    }
    locked([&](TessnetMonitorInner& inner) {
        const auto& active = inner.connections.at("active");
        EXPECT_EQ(active.state, ConnectionState::interrupted);
        EXPECT_EQ(active.link_health.liveness_cause, LivenessCause::inbound_timeout);
        EXPECT_EQ(inner.connections.at("manual").state, ConnectionState::active) << "never timed out";
        EXPECT_EQ(inner.connections.at("manual").link_health.liveness_failure_count, 0u);
        const auto& invalid = inner.connections.at("invalid").link_health;
        EXPECT_EQ(invalid.liveness_failure_count, 1u);
        EXPECT_EQ(invalid.liveness_reason, kProbeTimeoutReason);
        EXPECT_FALSE(invalid.pending_probe_correlation_id);
        EXPECT_EQ(inner.connections.at("down").link_health.liveness_failure_count, 0u) << "no probe after link down";
    });
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.probe.timeout",
                                        {{"connection_id", "invalid"}, {"correlation_id", 8}, {"waited_ms", 2500},
                                         {"state", "INVALID"}, {"failure_count", 1}}));
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.state_transition",
                                        {{"connection_id", "active"}, {"state_from", "ACTIVE"}, {"state_to", "INTERRUPTED"},
                                         {"cause", "INBOUND_TIMEOUT"}, {"reason", std::string(kInboundTimeoutReason)}}));
}

}  // namespace
}  // namespace tessnet_monitor::runtime::link_health
