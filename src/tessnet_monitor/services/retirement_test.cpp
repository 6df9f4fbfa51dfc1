// Retiring a connection from the locked state: what goes, what stays, who is woken.
#include "tessnet_monitor/services/retirement.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
using model::TessnetMonitorInner;
using vantor::async::RecvStatus;

// The receiver dies with the returned pair, so nobody waits on this completion. It serves records
// of which only the presence in a map is tested.
template <class T>
model::Completion<T> unwatched() {
    return vantor::async::oneshot<model::ReplyOr<T>>().first;
}

// Works on the inner state directly, with no lock and no runtime, since the function under test
// expects its caller to hold the lock.
class Retirement : public ::testing::Test {
protected:
    Retirement() : inner(manual.clock()) {}

    // Gives a connection one entry in each of several maps: a vehicle, a capability list, a
    // live-view session and a shell. Two calls with different ids then show whether retiring one
    // leaves the other's entries alone.
    void add_connection(const std::string& id, const std::string& uid, const std::string& ip, std::uint16_t port) {
        model::ConnectionContext c(inner.clock.steady_now());
        c.connection_id = id;
        c.endpoint_uid = uid;
        c.remote_ip = ip;
        c.remote_tcp_port = port;
        c.state = model::ConnectionState::active;
        inner.connections.insert_or_assign(id, std::move(c));
        model::VehicleContext v;
        v.vehicle_key = id + "::uav1";
        v.connection_id = id;
        inner.vehicles.insert_or_assign(v.vehicle_key, std::move(v));
        inner.session_capabilities[{id, "peer", 1}] = {"cap"};
        inner.live_view_sessions["live-" + id] = model::LiveViewSession{id + "::uav1", "cam", id, "uav1", 1};
        inner.shell_sessions[id] = model::ShellState{};
    }

    // A pending clock request of the connection; the receiver shows when it is dropped.
    vantor::async::OneshotReceiver<model::ReplyOr<model::PayloadBytes>> pending_clock(const std::string& id,
                                                                                   std::uint64_t request) {
        auto [sender, receiver] = vantor::async::oneshot<model::ReplyOr<model::PayloadBytes>>();
        inner.pending_system.emplace(model::ConnectionRequestKey{id, request},
                                     model::PendingSystemRequest{"ClockSyncResponse", std::move(sender)});
        // A structured binding is not moved implicitly on return, so the std::move is needed to
        // hand out the receiver without a copy.
        return std::move(receiver);
    }

    model::TessnetDiscoveryDevice device(const std::string& id, const std::string& uid, const std::string& ip,
                                         std::uint16_t port) {
        model::TessnetDiscoveryDevice d;
        d.id = id;
        d.endpoint_id = uid;
        d.source_ip = ip;
        d.tcp_listen_port = port;
        // Starts out stale and last seen at 1, so a refresh shows in both fields and a device left
        // alone stays recognisable.
        d.stale = true;
        d.last_seen_ms = 1;
        return d;
    }

    // Must be declared before inner, which is built from its clock; members are initialised in the
    // order of declaration.
    model::testing::ManualClock manual;
    TessnetMonitorInner inner;
};

// Connection "a" is retired while "b" holds the same kinds of entries as a control.
TEST_F(Retirement, RemovesEverythingOfTheConnectionAndNothingElse) {
    add_connection("a", "A1B2C3", "127.0.0.1", 9696);
    add_connection("b", "B1B2C3", "127.0.0.2", 9696);
    auto clock_a = pending_clock("a", 7);
    auto clock_b = pending_clock("b", 8);
    inner.pending_media.emplace(model::ConnectionRequestKey{"a", 1}, model::PendingMediaRequest{"a::uav1", "x", unwatched<model::PayloadBytes>()});
    inner.pending_planner.emplace(model::SessionRequestKey{"a", 1, 1}, model::PendingPlannerRequest{"x", unwatched<model::types::operations::TessnetPlannerOperationResult>()});
    // Differs from the record above only in the connection id, so the one left over proves that
    // the id decides and not the session or request number.
    inner.pending_planner.emplace(model::SessionRequestKey{"b", 1, 1}, model::PendingPlannerRequest{"x", unwatched<model::types::operations::TessnetPlannerOperationResult>()});
    inner.pending_team.emplace(model::SessionRequestKey{"a", 1, 2}, model::PendingTeamRequest{{}, {}, unwatched<model::TeamReply>()});
    // The selection points at the retired connection and the authority at the other one, so one
    // has to be cleared and the other kept.
    inner.selected_vehicle_key = "a::uav1";
    inner.active_authority_vehicle_key = "b::uav1";
    // The first device matches "a" by uid alone, the second by address and port alone. The third
    // shares only the address, and its port 9697 has to keep it stale.
    inner.discovered_devices["by-uid"] = device("by-uid", "A1B2C3", "10.0.0.9", 1);
    inner.discovered_devices["by-address"] = device("by-address", "C1C2C3", "127.0.0.1", 9696);
    inner.discovered_devices["other"] = device("other", "C1C2C3", "127.0.0.1", 9697);
    inner.selected_device_id = "other";
    // Time passes between setup and retirement, so a last-seen time taken from the setup would not
    // match the checks below.
    manual.advance(5000ms);

    RetiredConnection retired = retire_connection_locked(inner, "a");
    EXPECT_FALSE(retired.close_target) << "no runtime runs";
    EXPECT_EQ(retired.interrupted_live_sessions, (std::vector<std::string>{"live-a"}));

    EXPECT_EQ(inner.connections.count("a"), 0U);
    EXPECT_EQ(inner.vehicles.count("a::uav1"), 0U);
    EXPECT_EQ(inner.vehicles.count("b::uav1"), 1U);
    EXPECT_EQ(inner.session_capabilities.size(), 1U);
    EXPECT_EQ(inner.live_view_sessions.count("live-a"), 0U);
    EXPECT_EQ(inner.live_view_sessions.count("live-b"), 1U);
    EXPECT_EQ(inner.shell_sessions.count("a"), 0U);
    EXPECT_EQ(inner.pending_media.size(), 0U);
    EXPECT_EQ(inner.pending_planner.size(), 1U);
    EXPECT_EQ(inner.pending_system.size(), 1U);
    EXPECT_EQ(inner.pending_team.size(), 1U) << "team requests wait for their own expiry";
    // closed means the sender was destroyed with its record; empty, on the next line, means the
    // sender still exists and has sent nothing.
    EXPECT_EQ(clock_a.try_recv().status, RecvStatus::closed) << "its waiter is cancelled at once";
    EXPECT_EQ(clock_b.try_recv().status, RecvStatus::empty);
    EXPECT_FALSE(inner.selected_vehicle_key);
    EXPECT_EQ(inner.active_authority_vehicle_key, "b::uav1");
    EXPECT_EQ(inner.last_note, "Wire v2 connection retired: A1B2C3");
    EXPECT_EQ(inner.selected_device_id, "other");

    // Devices of the endpoint (by uid, or by address and port) count as just seen.
    for (const char* id : {"by-uid", "by-address"}) {
        const auto& d = inner.discovered_devices.at(id);
        EXPECT_FALSE(d.stale) << id;
        // Exact equality holds because the manual clock has not been advanced since the
        // retirement.
        EXPECT_EQ(d.last_seen_ms, inner.now_ms()) << id;
        EXPECT_EQ(d.last_seen_at, inner.clock.steady_now()) << id;
    }
    EXPECT_TRUE(inner.discovered_devices.at("other").stale);
}

TEST_F(Retirement, AnUnknownIdChangesNothing) {
    add_connection("a", "A1B2C3", "127.0.0.1", 9696);
    // A copy, so that the last check compares with the note as it was before the calls.
    const std::string note = inner.last_note;
    // The second round shows that the first failed lookup left no entry behind under the unknown
    // id.
    for (int i = 0; i < 2; ++i) {
        RetiredConnection retired = retire_connection_locked(inner, "missing");
        EXPECT_FALSE(retired.close_target);
        EXPECT_TRUE(retired.interrupted_live_sessions.empty());
    }
    EXPECT_EQ(inner.connections.size(), 1U);
    EXPECT_EQ(inner.vehicles.size(), 1U);
    EXPECT_EQ(inner.last_note, note);
}

}  // namespace
}  // namespace tessnet_monitor::services
