// The connection services against real peers on 127.0.0.1: a discovery responder, the
// simulated vehicle over the real library. Scans go to 127.0.0.1 only (the target
// override); the monitor's timed waits run on its manual clock.
#include "tessnet_monitor/services/lifecycle.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <regex>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/services/retirement.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "testsupport/deliver.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
using model::ConnectionState;
using model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using vantor::diagnostics::testing::LogCapture;

const std::string kLifecycleSecret = "lifecycle-test-secret";
const std::string kUid = "A1B2C3";

using ::vantor::testing::deliver;

// The state is built with a clock taken from the manual clock, so the clock is declared first and
// outlives it. Environment variables belong to the whole process, so each one set here or by a
// test is unset again in the destructor.
struct Lifecycle : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state;
    vantor::async::Executor executor{2, 2};
    vantor::platform::testing::TempDir dir;
    runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                    vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};

    Lifecycle() {
        LogCapture::instance();
        clock.set_wall_ms(1'750'000'000'000);
        state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
        // Tests that never call start_monitor still scan, and a scan takes its secret from this
        // configuration; it has to equal the one given to the responder.
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { inner.config.shared_secret = kLifecycleSecret; });
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP", "127.0.0.1", 1);
        ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH", (dir.path() / "peers.json").c_str(), 1);
    }
    // The destructor body runs before the members are destroyed, so the monitor is stopped while
    // the executor, the senders and the state still exist. It also runs for tests that never
    // started the monitor. The port variable is set by single tests but cleared here for all of
    // them.
    ~Lifecycle() override {
        runtime::stop(*state);
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH");
        ::unsetenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT");
    }

    // The plain auto return type drops references, so a lambda that returns a field hands back a
    // copy that can be used after the lock is released.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    // Runs a service coroutine on the executor while the test thread keeps the future. A bare
    // get() blocks for as long as the service takes, so the tests that connect to a simulated
    // vehicle first wait with a limit of 20 s.
    template <class T>
    std::future<T> run(boost::asio::awaitable<T> work) {
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        executor.spawn("test-service", deliver(std::move(work), done));
        return result;
    }

    // Has to return void, because ASSERT_TRUE leaves with a plain return; a failure ends this
    // helper and not the calling test. The configuration is a new object, so the secret is given
    // again.
    void start_monitor() {
        model::TessnetMonitorConfig c;
        c.ground_station_agent_id = 3;
        c.node_name = "lifecycle-test";
        c.shared_secret = kLifecycleSecret;
        ASSERT_TRUE(runtime::start(state, executor, c, senders));
    }

    // Puts a bare record into the connection map without contacting a peer, so a test can choose
    // any state directly. An existing record with the same id is replaced.
    void add_connection(const std::string& id, const std::string& uid, const std::string& ip, std::uint16_t port,
                        ConnectionState s) {
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(inner.clock.steady_now());
            c.connection_id = id;
            c.endpoint_uid = uid;
            c.remote_ip = ip;
            c.remote_tcp_port = port;
            c.state = s;
            inner.connections.insert_or_assign(id, std::move(c));
        });
    }
    // The table test expects at most one id to remain in each case, so its comparisons do not
    // depend on the map's iteration order.
    std::vector<std::string> connection_ids() {
        return locked([](TessnetMonitorInner& inner) {
            std::vector<std::string> ids;
            for (const auto& [id, c] : inner.connections) ids.push_back(id);
            return ids;
        });
    }

    static SimVehicleOptions vehicle_options() {
        SimVehicleOptions o;
        o.endpoint_uid = kUid;
        o.shared_secret = kLifecycleSecret;
        return o;
    }
};

// Follows one device through its life: found by a scan, selected as the target, then refused for
// connecting once the manual clock has moved on.
TEST_F(Lifecycle, StartDiscoveryListsTheAdvertisedEndpoint) {
    tessnet_testing::TapAdvertisement ad;
    ad.endpoint_uid = kUid;
    ad.display_name = "bridge";
    ad.tcp_port = 9000;
    ad.capabilities = {"cap.a"};
    ad.attributes = {{"vantor.swarm_mode", "True"}};
    ad.entities = {{"uav1", "uav", "UAV 1", 0, 7, {}}};
    // The responder must exist before the port variable is set, because the port number is read
    // from it.
    discovery::testing::Responder responder(ad, kLifecycleSecret);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder.port()).c_str(), 1);
    discovery::ScanEnvironment environment;
    environment.reply_window = 300ms;

    auto snapshot = run(tessnet_monitor_start_discovery_inner(state, executor, environment)).get();
    // Three queries reach the responder, in this order, yet the device list below must hold a
    // single entry.
    EXPECT_EQ(responder.magics(), (std::vector<std::string>{"TNQ4", "TNQ3", "TNQ2"}));
    // The scan's duration differs from run to run, so the note is matched with a digit pattern and
    // not with a fixed text.
    EXPECT_TRUE(std::regex_match(snapshot.last_note, std::regex("TessNet discovery completed: 1 endpoint\\(s\\) in [0-9]+ ms")))
        << snapshot.last_note;
    EXPECT_FALSE(snapshot.last_error);
    ASSERT_EQ(snapshot.discovered_devices.size(), 1U);
    const auto& d = snapshot.discovered_devices[0];
    // The id is uid, sender address and advertised TCP port. The 9000 comes from the
    // advertisement; the two UDP ports below are the responder's own port.
    EXPECT_EQ(d.id, "A1B2C3@127.0.0.1:9000");
    EXPECT_EQ(d.display_name, "bridge");
    EXPECT_EQ(d.source_port, responder.port());
    EXPECT_EQ(d.udp_bind_port, responder.port());
    EXPECT_EQ(d.capabilities, ad.capabilities);
    EXPECT_FALSE(d.swarm_mode) << "only the exact lower-case true counts";
    EXPECT_EQ(d.managed_entity_count, 1);
    EXPECT_EQ(d.managed_entities.at(0).agent_id, 7U);
    EXPECT_EQ(d.managed_entities.at(0).hardware_id, "");
    EXPECT_FALSE(d.stale);
    // The flag must be down again after a scan; while it is up, a further discovery request
    // returns without scanning.
    EXPECT_FALSE(locked([](TessnetMonitorInner& inner) { return inner.discovery_running; }));

    // Selecting it makes it the monitor's target; an unknown id changes nothing.
    auto selected = tessnet_monitor_select_discovered_device_inner(*state, d.id);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->last_note, "selected Wire v2 endpoint: A1B2C3");
    EXPECT_TRUE(selected->discovered_devices.at(0).selected);
    auto unknown = tessnet_monitor_select_discovered_device_inner(*state, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown discovered TessNet endpoint: nope");
    // These checks run after the refused "nope" selection, so they also show that it left the
    // first selection and the target in place. The newest log entry is still the one from the
    // successful selection.
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.selected_device_id, d.id);
        EXPECT_EQ(inner.config.remote_ip, "127.0.0.1");
        EXPECT_EQ(inner.config.remote_tcp_port, 9000);
        EXPECT_EQ(inner.config.udp_target_port, responder.port());
        ASSERT_FALSE(inner.logs.empty());
        EXPECT_EQ(inner.logs.back().message, "selected discovered endpoint");
        EXPECT_EQ(inner.logs.back().source, "discovery");
    });

    // A device that went silent is still listed, but connecting to it is refused.
    clock.advance(12'001ms);
    // The refusal comes from the device's age alone: the same entry was not stale before the clock
    // advanced by 12,001 ms. An id that was never discovered gets a different error, and neither
    // attempt leaves a connection record.
    auto offline = run(tessnet_monitor_connect_discovered_inner(state, executor, d.id)).get();
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), "目标设备离线，请等待重新发现");
    auto missing = run(tessnet_monitor_connect_discovered_inner(state, executor, "nope")).get();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "unknown discovered TessNet endpoint: nope");
    EXPECT_TRUE(connection_ids().empty());
}

// Raising the flag by hand stands in for a running scan. Zero queries at the responder show that
// no second scan started, and the flag must stay up because it belongs to the first request, not
// to this one.
TEST_F(Lifecycle, ADiscoveryRequestDuringAScanReturnsAtOnce) {
    tessnet_testing::TapAdvertisement ad;
    ad.endpoint_uid = kUid;
    discovery::testing::Responder responder(ad, kLifecycleSecret);
    ::setenv("VANTOR_GCS_TESSNET_DISCOVERY_PORT", std::to_string(responder.port()).c_str(), 1);
    locked([](TessnetMonitorInner& inner) { inner.discovery_running = true; });
    auto snapshot = run(tessnet_monitor_start_discovery_inner(state, executor)).get();
    EXPECT_TRUE(snapshot.discovered_devices.empty());
    EXPECT_EQ(responder.queries(), 0);
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.discovery_running; }));
}

TEST_F(Lifecycle, PrepareRetiresDeadConnectionsToTheEndpoint) {
    // Each row gives the existing connections as id, uid, address and state, then the uid and
    // address asked for, the expected answer and the ids that remain. The port is 9696 throughout,
    // so only uid, address and state decide.
    const struct {
        const char* name;
        std::vector<std::tuple<std::string, std::string, std::string, ConnectionState>> connections;
        std::optional<std::string> uid;
        std::string ip;
        bool connect;
        std::vector<std::string> left;
    } cases[] = {
        {"one ACTIVE, one LOST",
         {{"a", "A1B2C3", "127.0.0.1", ConnectionState::active}, {"b", "A1B2C4", "127.0.0.1", ConnectionState::lost}},
         std::nullopt, "127.0.0.1", false, {"a"}},
        {"only INTERRUPTED", {{"a", "A1B2C3", "127.0.0.1", ConnectionState::interrupted}}, std::nullopt, "127.0.0.1",
         true, {}},
        {"the uid decides", {{"a", "A1B2C3", "127.0.0.2", ConnectionState::lost}, {"b", "A1B2C4", "127.0.0.1", ConnectionState::active}},
         "A1B2C3", "127.0.0.1", true, {"b"}},
        {"an empty uid is none", {{"a", "A1B2C3", "127.0.0.1", ConnectionState::verifying}}, "", "127.0.0.1", false, {"a"}},
        {"an unknown uid falls back to the address", {{"a", "A1B2C3", "127.0.0.1", ConnectionState::disconnected}},
         "FFFFFF", "127.0.0.1", true, {}},
        {"addresses compare as texts", {{"a", "A1B2C3", "127.0.0.1", ConnectionState::lost}}, std::nullopt,
         "127.0.0.01", true, {"a"}},
    };
    for (const auto& c : cases) {
        locked([](TessnetMonitorInner& inner) { inner.connections.clear(); });
        for (const auto& [id, uid, ip, s] : c.connections) add_connection(id, uid, ip, 9696, s);
        EXPECT_EQ(prepare_endpoint_connection(*state, c.uid, c.ip, 9696), c.connect) << c.name;
        EXPECT_EQ(connection_ids(), c.left) << c.name;
    }
}

// The same key fails before the vehicle is in the map and succeeds afterwards. No connection "a"
// is ever added, so the selection depends on the vehicle key alone.
TEST_F(Lifecycle, SelectingAVehicleNeedsAKnownKey) {
    auto unknown = tessnet_monitor_select_vehicle_inner(*state, "a::uav1");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown TessNet entity: a::uav1");
    locked([](TessnetMonitorInner& inner) {
        model::VehicleContext v;
        v.vehicle_key = "a::uav1";
        v.connection_id = "a";
        inner.vehicles.insert_or_assign(v.vehicle_key, std::move(v));
    });
    auto selected = tessnet_monitor_select_vehicle_inner(*state, "a::uav1");
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->last_note, "selected entity: a::uav1");
    // Nothing else is checked here (attachment, kind); the snapshot's own rules apply later.
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.last_note; }), "selected entity: a::uav1");
}

TEST_F(Lifecycle, ConnectingTwiceToTheSameEndpointMakesOneConnection) {
    start_monitor();
    auto vehicle = SimVehicle::start(vehicle_options());
    ASSERT_TRUE(vehicle) << vehicle.error();
    const std::uint16_t port = (*vehicle)->port();
    // The address is passed with a trailing space, while the expected id has none. Connections are
    // matched by exact address text, so the space has to be gone before the second pass can find
    // the first connection; that pass then succeeds without adding another.
    for (int i = 0; i < 2; ++i) {
        auto done = run(tessnet_monitor_connect_endpoint_inner(state, executor, "127.0.0.1 ", port));
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
        auto snapshot = done.get();
        ASSERT_TRUE(snapshot) << snapshot.error();
        ASSERT_EQ(snapshot->connections.size(), 1U);
        EXPECT_EQ(snapshot->connections[0].connection_id, kUid + "@127.0.0.1:" + std::to_string(port));
    }
}

TEST_F(Lifecycle, DisconnectCancelsAWaitingClockRequestAtOnce) {
    start_monitor();
    auto options = vehicle_options();
    // The connect's own synchronisation is answered; the retry's is not.
    options.script = {{"ClockSyncRequest", std::nullopt, SimBehaviour::answer, 0ms, 1},
                      {"ClockSyncRequest", std::nullopt, SimBehaviour::silent, 0ms, -1}};
    auto vehicle = SimVehicle::start(options);
    ASSERT_TRUE(vehicle) << vehicle.error();
    auto connected = run(tessnet_monitor_connect_endpoint_inner(state, executor, "127.0.0.1", (*vehicle)->port()));
    ASSERT_EQ(connected.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(connected.get());
    const std::string id = kUid + "@127.0.0.1:" + std::to_string((*vehicle)->port());

    auto retry = run(tessnet_monitor_retry_clock_inner(state, id));
    // The disconnect must not overtake the retry, so the test polls until the clock request is
    // registered as pending. The limit uses the real steady clock, because the manual clock stands
    // still here.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (locked([](TessnetMonitorInner& inner) { return inner.pending_system.empty(); }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(retry.wait_for(0ms), std::future_status::timeout) << "waiting for the clock reply";

    auto snapshot = run(tessnet_monitor_disconnect_inner(state, id)).get();
    // No clock advance: the retry ends because its request was dropped, not by its time limit.
    ASSERT_EQ(retry.wait_for(10s), std::future_status::ready);
    // A future can be read only once, so the result is kept for both checks. The error text tells
    // a cancelled request from one that ran out of time.
    auto retried = retry.get();
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error(), "设备时钟请求已取消");
    EXPECT_TRUE(snapshot.connections.empty());
    EXPECT_TRUE(snapshot.vehicles.empty());
    EXPECT_EQ(snapshot.last_note, "Wire v2 connection retired: " + kUid);

    // The capture is a shared instance, so events are matched by connection id, which contains
    // this vehicle's port. In the session check the empty default turns a line without one of the
    // keys into a mismatch.
    auto& logs = LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.connection.disconnect.requested", {{"connection_id", id}}));
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.connection.disconnected", {{"connection_id", id}}));
    EXPECT_TRUE(logs.wait_session([&](const auto& line) {
        return line.value("event", std::string()) == "tessnet.disconnect" && line.value("connectionId", std::string()) == id;
    }));
}

// The "disconnected" event is expected even for an id that was never there, while the unrelated
// connection "a" must survive.
TEST_F(Lifecycle, DisconnectingAnUnknownConnectionIsNoError) {
    add_connection("a", kUid, "127.0.0.1", 9696, ConnectionState::active);
    auto snapshot = run(tessnet_monitor_disconnect_inner(state, "missing")).get();
    EXPECT_EQ(snapshot.connections.size(), 1U);
    EXPECT_TRUE(LogCapture::instance().wait_tracing_event("tessnet.connection.disconnected",
                                                          {{"connection_id", "missing"}}));
}

}  // namespace
}  // namespace tessnet_monitor::services
