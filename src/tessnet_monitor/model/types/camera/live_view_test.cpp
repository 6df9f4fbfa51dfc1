/*
 * Checks the live-view handle and the session diagnostics, both as values and as the exact JSON
 * written. Times are built as offsets from one fixed instant and `now` is passed in, so no result
 * depends on the real clock. The last tests cover the frame rate, first how it is measured and
 * then how a float is written.
 */
#include "tessnet_monitor/model/types/camera/live_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using namespace std::chrono_literals;
using vantor::record::testing::expect_written;
using Instant = LiveRelaySourceMetrics::Instant;

// Lies 1000 hours past a default Instant, so a start time left unset can't pass for this one.
const Instant t0 = Instant{} + 1000h;

// Filled by position: session, vehicle, camera, codec, stream path, width, height. Each call gives
// a fresh handle, which resolve then uses up.
TessnetLocalLiveViewHandle opened() {
    return {"live-3", "uav-1", "cam-front", "avc1.64001f", "/api/v1/media/live/Zx8k", 1280, 720};
}

// `local` is kept aside for its stream path, while resolve consumes a second handle from opened().
// The desktop gets a full loopback URL; the gateway case passes the bare path, which resolve takes
// unchanged.
TEST(LiveViewHandle, ResolvesForTheDesktopAndForTheGateway) {
    const auto local = opened();
    auto desktop = resolve(opened(), loopback_stream_url(5175, local.stream_path));
    expect_written(desktop,
                   R"({"liveSessionId":"live-3","vehicleKey":"uav-1","cameraUid":"cam-front",)"
                   R"("state":"live","codec":"avc1.64001f","width":1280,"height":720,)"
                   R"("streamUrl":"http://127.0.0.1:5175/api/v1/media/live/Zx8k"})");

    auto http = resolve(opened(), local.stream_path);
    EXPECT_EQ(http.stream_url, "/api/v1/media/live/Zx8k");
    EXPECT_EQ(http.state, "live");
    EXPECT_EQ(loopback_stream_url(65535, "/x"), "http://127.0.0.1:65535/x");
}

// Five seconds have passed since the start, yet both frame times are null, not 5000: without a
// frame there is nothing to measure.
TEST(LiveSessionDiagnostics, BeforeTheFirstFrameShowsNullsAndZeros) {
    LiveRelaySourceMetrics metrics;
    metrics.started_at = t0;
    expect_written(live_session_diagnostics("live-3", "cam-front", metrics, t0 + 5s),
                   R"({"liveSessionId":"live-3","cameraUid":"cam-front","codec":"","width":0,)"
                   R"("height":0,"fps":0.0,"firstFrameMs":null,"frameCount":0,)"
                   R"("rtpLostPackets":0,"queueDrops":0,"reconnectCount":0,)"
                   R"("lastFrameAgeMs":null,"state":"connecting","error":null,)"
                   R"("consumerActive":false})");
}

// The expected numbers follow from the offsets: five times from 1200 to 1600 ms give 4 / 0.4 s =
// 10 fps, the first frame came 750 ms after the start, and the last is 1850 - 1600 = 250 ms old.
TEST(LiveSessionDiagnostics, MeasuresTheRelaySource) {
    LiveRelaySourceMetrics metrics;
    metrics.codec = "avc1.42e01e";
    metrics.width = 640;
    metrics.height = 480;
    metrics.started_at = t0;
    metrics.recent_frame_times = {t0 + 1200ms, t0 + 1300ms, t0 + 1400ms, t0 + 1500ms, t0 + 1600ms};
    metrics.first_frame_at = t0 + 750ms;
    metrics.last_frame_at = t0 + 1600ms;
    // The largest 64-bit count must come out digit for digit; going through a double would round
    // it.
    metrics.frame_count = 18446744073709551615u;
    metrics.rtp_lost_packets = 3;
    metrics.queue_drops = 2;
    metrics.reconnect_count = 1;
    metrics.state = "reconnecting";
    metrics.last_error = "RTSP connection reset";
    metrics.consumer_active = true;
    expect_written(live_session_diagnostics("live-3", "cam-front", metrics, t0 + 1850ms),
                   R"({"liveSessionId":"live-3","cameraUid":"cam-front","codec":"avc1.42e01e",)"
                   R"("width":640,"height":480,"fps":10.0,"firstFrameMs":750,)"
                   R"("frameCount":18446744073709551615,"rtpLostPackets":3,"queueDrops":2,)"
                   R"("reconnectCount":1,"lastFrameAgeMs":250,"state":"reconnecting",)"
                   R"("error":"RTSP connection reset","consumerActive":true})");
    // A relay clock read before the last frame gives age 0, never a wrapped count.
    EXPECT_EQ(live_session_diagnostics("l", "c", metrics, t0).last_frame_age_ms, 0u);
}

// No time, one time and two equal times all give 0. Four times over 100 ms hold three intervals,
// so the rate is 3 / 0.1 s = 30.
TEST(LiveSessionDiagnostics, MeasuresFpsOverTheWindowOrGivesZero) {
    EXPECT_EQ(measured_fps({}), 0.0F);
    EXPECT_EQ(measured_fps({t0}), 0.0F);
    EXPECT_EQ(measured_fps({t0, t0}), 0.0F);
    EXPECT_EQ(measured_fps({t0 + 1s, t0}), 1.0F);  // oldest and newest, whatever the order
    EXPECT_FLOAT_EQ(measured_fps({t0, t0 + 33ms, t0 + 66ms, t0 + 100ms}), 30.0F);
}

// 29.97 has no exact float. Direct text writes the shortest digits that give the same float back,
// while a JSON value stores a double, whose own shortest text shows the float's real value,
// 29.969999313354492.
TEST(LiveSessionDiagnostics, WritesFpsAsItsOwnShortestTextOrWidenedInAValue) {
    TessnetLiveSessionDiagnostics diagnostics;
    diagnostics.fps = 29.97F;
    EXPECT_NE(vantor::record::to_text(diagnostics).find(R"("fps":29.97,)"), std::string::npos);
    const auto value = vantor::record::to_value(diagnostics);
    EXPECT_EQ(value["fps"].get<double>(), static_cast<double>(29.97F));
    EXPECT_NE(vantor::record::value_text(value).find(R"("fps":29.969999313354492,)"),
              std::string::npos);

    // JSON has no notation for NaN or infinity, so both ways of writing give null.
    for (const float fps :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        diagnostics.fps = fps;
        EXPECT_NE(vantor::record::to_text(diagnostics).find(R"("fps":null,)"), std::string::npos);
        EXPECT_TRUE(vantor::record::to_value(diagnostics)["fps"].is_null());
    }
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
