// Live views end to end: the monitor's runtime in session with the simulated vehicle on
// 127.0.0.1, whose camera reports the address of GStreamer's RTSP server on 127.0.0.1, the
// relay pulling that server for real. The monitor's waits run on its manual clock, the
// relay's back-offs and start-up wait on a manual relay clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "platform/testing/temp_dir.hpp"
#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/actions/media/live.hpp"
#include "tessnet_monitor/actions/media/live_source.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"
#include "tessnet_monitor/runtime/media/testing/manual_relay_clock.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"

namespace tessnet_monitor::actions::media {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
namespace wire = org::tessnet::media::v1;
namespace relay_ns = runtime::media_supervisor;
using model::ReplyError;
using model::TessnetMonitorInner;
using runtime::rtsp::testing::ServerProcess;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

const std::string kSecret = "live-test-secret";
const std::string kVehicle = "c1::uav-1";

using ::tessnet_monitor::model::testing::error_of;

template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// Made ahead of the session, whose relay waits on it.
struct RelayClockFirst {
    std::shared_ptr<relay_ns::testing::ManualRelayClock> relay_clock =
        std::make_shared<relay_ns::testing::ManualRelayClock>();
};

struct LiveSystem : RelayClockFirst, tessnet_monitor::testing::MonitorSystemTest {
    std::shared_ptr<relay_ns::H264LiveRelay> relay = live_relay;
    std::unique_ptr<ServerProcess> camera;

    LiveSystem() : MonitorSystemTest(setup(relay_clock)) {}
    static tessnet_monitor::testing::MonitorSetup setup(std::shared_ptr<relay_ns::testing::ManualRelayClock> c) {
        tessnet_monitor::testing::MonitorSetup s;
        s.live_relay = [c](boost::asio::any_io_executor e) { return relay_ns::H264LiveRelay::create(std::move(e), c); };
        return s;
    }
    ~LiveSystem() override {
        launch(relay->shutdown()).get();
        runtime::stop(*state);
        relay_clock->abandon_sleepers();
    }

    void start_camera() {
        camera = std::make_unique<ServerProcess>(
            RTSP_GST_SERVER, std::vector<std::string>{"--auth", "digest", "--user", "op", "--password", "p@ss"});
    }
    std::string camera_url(const std::string& userinfo) const {
        return "rtsp://" + userinfo + "127.0.0.1:" + std::to_string(camera->port()) + "/cam";
    }

    static SimVehicleOptions options(std::string rtsp_url) {
        SimVehicleOptions o;
        o.shared_secret = kSecret;
        o.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
        o.media.cameras[0].rtsp_url = std::move(rtsp_url);
        return o;
    }

    // The monitor in an active session with the vehicle as "c1", its UAV attached and
    // offering live views unless told otherwise.
    void connect(SimVehicleOptions o, bool live_capability = true) {
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        ASSERT_EQ(start_monitor(station(5, "live-test", kSecret),
                                tessnet_monitor::testing::StoppedLoops::liveness_and_authority),
                  "");
        auto record = tessnet_monitor::testing::SessionRecord::with_entity("uav-1");
        record.remote_ip = "127.0.0.1";
        if (live_capability) record.capabilities = {kLiveViewCapability};
        ASSERT_EQ(open_session(record), "");
    }

    std::size_t live_records() {
        return locked([](TessnetMonitorInner& inner) { return inner.live_view_sessions.size(); });
    }
    std::size_t warnings() {
        return locked([](TessnetMonitorInner& inner) {
            return static_cast<std::size_t>(std::count_if(inner.logs.begin(), inner.logs.end(), [](const auto& e) {
                return e.level == "warning" && e.source == kLiveLogSource;
            }));
        });
    }
};

// The magic and the first record a consumer of `token` receives.
boost::asio::awaitable<std::vector<relay_ns::StreamRecord>> first_chunks(model::SharedMonitorState state,
                                                                         std::string token) {
    std::vector<relay_ns::StreamRecord> out;
    auto subscribed = subscribe_live_stream(*state, token);
    if (!std::holds_alternative<relay_ns::ConsumerStream>(subscribed)) co_return out;
    auto stream = std::move(std::get<relay_ns::ConsumerStream>(subscribed));
    while (out.size() < 2) {
        auto next = stream.next();
        auto chunk = co_await std::move(next);
        if (!chunk) break;
        out.push_back(std::move(*chunk));
    }
    co_return out;
}

TEST_F(LiveSystem, AViewOfTheVehiclesCameraPlaysThroughTheRelayAndClosingReleasesEverything) {
    start_camera();
    connect(options(camera_url("op:p%40ss@")));
    auto opened = launch(open_live_view(state, kVehicle, "cam-1")).get();
    ASSERT_TRUE(std::holds_alternative<TessnetLocalLiveViewHandle>(opened)) << error_of(opened);
    const auto& handle = std::get<TessnetLocalLiveViewHandle>(opened);
    EXPECT_TRUE(std::regex_match(handle.stream_path, std::regex("/api/v1/media/live/[0-9a-f]{48}"))) << handle.stream_path;
    EXPECT_TRUE(std::regex_match(handle.live_session_id, std::regex("live-[0-9a-f]{32}"))) << handle.live_session_id;
    EXPECT_TRUE(std::regex_match(handle.codec, std::regex("avc1\\.42[0-9A-F]{4}"))) << handle.codec;
    EXPECT_EQ(handle.width, 320u);
    EXPECT_EQ(handle.height, 240u);
    EXPECT_EQ(handle.vehicle_key, kVehicle);
    EXPECT_EQ(handle.camera_uid, "cam-1");

    const auto starts = seen("CameraStartRtspRequest");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].family, 6);
    EXPECT_EQ(starts[0].ttl_ms, 8000u);
    EXPECT_EQ(starts[0].target, v2::Target::entity({"uav-1"}));
    wire::CameraStartRtspRequest start;
    ASSERT_FALSE(tessnet::profiles::decode(starts[0].payload, &start));
    EXPECT_EQ(start.camera_uid(), "cam-1");
    locked([&](TessnetMonitorInner& inner) {
        ASSERT_TRUE(inner.live_view_sessions.contains(handle.live_session_id));
        const auto& record = inner.live_view_sessions.at(handle.live_session_id);
        EXPECT_EQ(record.camera_uid, "cam-1");
        EXPECT_EQ(record.connection_id, "c1");
        EXPECT_EQ(record.entity_uid, "uav-1");
        EXPECT_EQ(record.session_id, inner.connections.at("c1").session_id);
    });

    const std::string token = handle.stream_path.substr(std::string(kLiveStreamPathPrefix).size());
    const auto chunks = launch(first_chunks(state, token)).get();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(*chunks[0], std::vector<std::uint8_t>(std::begin(relay_ns::stream_magic), std::end(relay_ns::stream_magic)));
    EXPECT_EQ((*chunks[1])[12] & 0x05, 0x05) << "a late consumer starts at a key frame with its parameter sets";

    EXPECT_EQ(launch(close_live_session(state, handle.live_session_id, true)).get(), std::nullopt);
    const auto line = camera->read_line_within(10s);
    ASSERT_TRUE(line) << "the RTSP session was not torn down";
    EXPECT_EQ(*line, "teardown /cam");
    const auto stops = seen("CameraStopRtspRequest");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].ttl_ms, 8000u);
    EXPECT_EQ(live_records(), 0u);
    EXPECT_EQ(relay->source_count(), 0u);
    EXPECT_EQ(warnings(), 0u);
    auto after = subscribe_live_stream(*state, token);
    ASSERT_TRUE(std::holds_alternative<relay_ns::RelayError>(after));
    EXPECT_EQ(std::get<relay_ns::RelayError>(after).text, "unknown or expired live stream token");
    EXPECT_EQ(launch(close_live_session(state, handle.live_session_id, true)).get(), "unknown live-view session");
    EXPECT_EQ(launch(close_live_session(state, handle.live_session_id, false)).get(), std::nullopt);
}

// The relay pulls only from the vehicle's own address; what else the vehicle reports is
// refused before any connection, and the vehicle's source is stopped again.
TEST_F(LiveSystem, AnAddressTheRelayMustNotUseIsRefusedAndTheVehicleToldToStop) {
    struct Case {
        const char* url;
        const char* error;
    };
    const Case cases[] = {
        {"rtsp://op:secret@192.0.2.10:8554/cam", kRtspForeignHostText},
        {"rtsp://camera.invalid/cam", kRtspForeignHostText},
        {"http://127.0.0.1/cam", "RTSP source URL is invalid"},
        {"rtsp://%FF@127.0.0.1/cam", "RTSP source credentials are invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        connect(options(c.url));
        auto opened = launch(open_live_view(state, kVehicle, "cam-1")).get();
        EXPECT_EQ(error_of(opened), c.error);
        EXPECT_EQ(seen("CameraStopRtspRequest").size(), 1u);
        EXPECT_EQ(live_records(), 0u);
        EXPECT_EQ(relay->source_count(), 0u);
        runtime::stop(*state);
        vehicle.reset();
    }
}

TEST_F(LiveSystem, AVehicleWithoutTheCapabilityOrALiveSourceIsRefusedWithoutAStop) {
    connect(options("rtsp://127.0.0.1/cam"), false);
    EXPECT_EQ(error_of(launch(open_live_view(state, kVehicle, "cam-1")).get()),
              "Endpoint requires a newer Bridge for live view");
    EXPECT_TRUE(seen("CameraStartRtspRequest").empty());
    runtime::stop(*state);
    vehicle.reset();

    connect(options(""));  // the camera answers MEDIA_UNSUPPORTED
    EXPECT_EQ(error_of(launch(open_live_view(state, kVehicle, "cam-1")).get()), "media request failed: MediaUnsupported");
    EXPECT_EQ(seen("CameraStartRtspRequest").size(), 1u);
    EXPECT_TRUE(seen("CameraStopRtspRequest").empty());
    EXPECT_EQ(live_records(), 0u);
}

// A camera that refuses the login: the relay's four sessions fail 1, 2 and 4 s apart, the
// open returns the last session's text, and the view is closed again.
TEST_F(LiveSystem, ARelayThatNeverPlaysFailsTheOpenAndLeavesNothingBehind) {
    start_camera();
    connect(options(camera_url("op:wrong@")));
    auto opening = launch(open_live_view(state, kVehicle, "cam-1"));
    for (auto backoff : {1s, 2s, 4s}) {
        // The open's 8 s wait and the task's back-off.
        ASSERT_TRUE(eventually([&] { return relay_clock->sleepers() == 2; })) << backoff.count();
        EXPECT_EQ(*relay_clock->next_deadline() - relay_clock->now(), backoff);
        relay_clock->advance(backoff);
    }
    auto opened = opening.get();
    EXPECT_EQ(error_of(opened), "RTSP DESCRIBE failed: server answered 401 Unauthorized");
    const auto event = vantor::diagnostics::testing::LogCapture::instance().wait_tracing_event(
        "media.live.open.failed", {{"stage", "relay_start"}, {"error_category", "relay_start_failed"}});
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["fields"]["vehicle_key"], kVehicle);
    EXPECT_EQ((*event)["fields"]["camera_uid"], "cam-1");
    EXPECT_EQ((*event)["fields"]["error"], "RTSP DESCRIBE failed: server answered 401 Unauthorized");
    EXPECT_EQ(live_records(), 0u);
    EXPECT_EQ(relay->source_count(), 0u);
    EXPECT_EQ(seen("CameraStopRtspRequest").size(), 1u);
}

TEST_F(LiveSystem, ClosingAVehiclesViewsLeavesOtherRecordsAlone) {
    start_camera();
    connect(options(camera_url("op:p%40ss@")));
    auto opened = launch(open_live_view(state, kVehicle, "cam-1")).get();
    ASSERT_TRUE(std::holds_alternative<TessnetLocalLiveViewHandle>(opened)) << error_of(opened);
    locked([](TessnetMonitorInner& inner) {
        inner.live_view_sessions["live-other"] = LiveViewSession{"c9::uav-9", "cam-1", "c9", "uav-9", 3};
    });
    // As a detach does: through the hook the runtime installed, on a task of its own.
    auto hook = locked([](TessnetMonitorInner& inner) { return inner.runtime_hooks.close_vehicle_sessions; });
    ASSERT_TRUE(hook);
    hook(*state, {kVehicle});
    EXPECT_EQ(camera->read_line_within(10s), "teardown /cam");
    // The record goes before the vehicle is told to stop: the close has ended once both have.
    ASSERT_TRUE(eventually([&] {
        return live_records() == 1 && relay->source_count() == 0 && seen("CameraStopRtspRequest").size() == 1;
    }));
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.live_view_sessions.size(), 1u);
        EXPECT_TRUE(inner.live_view_sessions.contains("live-other"));
    });
    EXPECT_EQ(relay->source_count(), 0u);
    // The other record's connection is unknown: closing it sends nothing and logs nothing.
    launch(close_all_sessions(state)).get();
    EXPECT_EQ(live_records(), 0u);
    EXPECT_EQ(seen("CameraStopRtspRequest").size(), 1u);
    EXPECT_EQ(warnings(), 0u);
}

// A consumer that went away and did not come back within 5 s: the relay lets the source go
// and the view is closed as any other, the vehicle told to stop.
TEST_F(LiveSystem, AnAbandonedStreamIsReleasedAfterItsGraceTime) {
    start_camera();
    connect(options(camera_url("op:p%40ss@")));
    auto opened = launch(open_live_view(state, kVehicle, "cam-1")).get();
    ASSERT_TRUE(std::holds_alternative<TessnetLocalLiveViewHandle>(opened)) << error_of(opened);
    const auto& handle = std::get<TessnetLocalLiveViewHandle>(opened);
    const std::string token = handle.stream_path.substr(std::string(kLiveStreamPathPrefix).size());
    ASSERT_EQ(launch(first_chunks(state, token)).get().size(), 2u);  // the consumer comes and goes
    ASSERT_TRUE(eventually([&] { return relay->grace_task_count() == 1 && relay_clock->sleepers() == 1; }));
    relay_clock->advance(4999ms);
    EXPECT_EQ(live_records(), 1u);
    relay_clock->advance(1ms);
    EXPECT_EQ(camera->read_line_within(10s), "teardown /cam");
    ASSERT_TRUE(eventually([&] { return live_records() == 0 && seen("CameraStopRtspRequest").size() == 1; }));
    EXPECT_EQ(relay->source_count(), 0u);
}

// A closer that removes the view's record while the relay is still starting, the way a
// connection interruption does: the open then ends as changed, and the relay source it
// started is closed with it instead of pulling the camera on.
TEST_F(LiveSystem, AViewRemovedWhileItsRelayStartsLeavesNoSourceBehind) {
    vantor::platform::testing::TempDir dir;
    const auto go = dir.path() / "go";
    ServerProcess scripted(RTSP_SCRIPT_SERVER, {"--frames", "30", "--wait-file", go.string()});
    connect(options("rtsp://127.0.0.1:" + std::to_string(scripted.port()) + "/cam"));
    auto opening = launch(open_live_view(state, kVehicle, "cam-1"));
    // PLAY answered: the relay waits for the first key frame, which waits for the file.
    ASSERT_EQ(scripted.read_line_within(20s).value_or("").rfind("play ", 0), 0u);
    ASSERT_EQ(relay->source_count(), 1u);
    locked([](TessnetMonitorInner& inner) { inner.live_view_sessions.clear(); });
    std::ofstream(go.string()) << "go";
    EXPECT_EQ(error_of(opening.get()), kLiveViewChangedText);
    EXPECT_TRUE(eventually([&] { return relay->source_count() == 0; })) << "the relay source was left running";
    EXPECT_EQ(live_records(), 0u);
}

TEST_F(LiveSystem, ACameraMissingFromTheVehiclesCatalogEndsTheStart) {
    connect(options("rtsp://127.0.0.1:9/cam"));
    locked([](TessnetMonitorInner& inner) {
        model::types::media::TessnetCameraCatalogSnapshot catalog;
        catalog.cameras.emplace_back().camera_uid = "cam-2";
        inner.vehicles.at(kVehicle).camera.catalog = catalog;
    });
    EXPECT_EQ(error_of(launch(open_live_view(state, kVehicle, "cam-1")).get()), kLiveViewChangedText);
    EXPECT_EQ(seen("CameraStopRtspRequest").size(), 1u);
    EXPECT_EQ(live_records(), 0u);
    EXPECT_EQ(relay->source_count(), 0u);
}

}  // namespace
}  // namespace tessnet_monitor::actions::media
