#pragma once

// An opened live view, inside the program and as the console sees it, and the diagnostics
// of one live-view session as its relay source reports them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::media {

// What opening a live view gives back; never read or written as JSON.
struct TessnetLocalLiveViewHandle {
    std::string live_session_id;
    std::string vehicle_key;
    std::string camera_uid;
    std::string codec;        // RFC 6381, "avc1...."
    std::string stream_path;  // "/api/v1/media/live/" and the session's stream token
    std::uint32_t width = 0;  // as reported with the first key frame
    std::uint32_t height = 0;

    bool operator==(const TessnetLocalLiveViewHandle&) const = default;
};

// Only written.
struct TessnetLiveViewHandle {
    std::string live_session_id;
    std::string vehicle_key;
    std::string camera_uid;
    std::string state = "live";
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string stream_url;

    bool operator==(const TessnetLiveViewHandle&) const = default;
};

// The handle for the console, fetching the stream from `stream_url`; the local stream path
// is dropped (callers build the URL from it).
TessnetLiveViewHandle resolve(TessnetLocalLiveViewHandle&& local, std::string stream_url);

// The desktop's URL of a live stream: the embedded gateway on loopback at `gateway_port`.
std::string loopback_stream_url(std::uint16_t gateway_port, std::string_view stream_path);

// Only written.
struct TessnetLiveSessionDiagnostics {
    std::string live_session_id;
    std::string camera_uid;
    std::string codec;  // empty until the first key frame
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0.0F;
    std::optional<std::uint64_t> first_frame_ms;
    std::uint64_t frame_count = 0;
    std::uint64_t rtp_lost_packets = 0;
    std::uint64_t queue_drops = 0;
    std::uint32_t reconnect_count = 0;
    std::optional<std::uint64_t> last_frame_age_ms;
    std::string state;  // "connecting", "playing", "reconnecting" or "failed"
    std::optional<std::string> error;
    bool consumer_active = false;

    bool operator==(const TessnetLiveSessionDiagnostics&) const = default;
};

// What the live relay reports of one session's source, copied out of the relay's metrics
// by whoever holds them.
struct LiveRelaySourceMetrics {
    using Instant = std::chrono::steady_clock::time_point;
    // Enough for 256 frames a second over the whole window; a faster camera's rate is
    // measured over a shorter span, and a status read copies no more than this.
    static constexpr std::size_t max_recent_frame_times = 512;

    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The relay's window, oldest first: the last 2 s, at most `max_recent_frame_times`.
    std::deque<Instant> recent_frame_times;
    Instant started_at{};
    std::optional<Instant> first_frame_at;
    std::optional<Instant> last_frame_at;
    std::uint64_t frame_count = 0;
    std::uint64_t rtp_lost_packets = 0;
    std::uint64_t queue_drops = 0;
    std::uint32_t reconnect_count = 0;
    std::string state = "connecting";
    std::optional<std::string> last_error;
    bool consumer_active = false;
};

// Frames per second over the window: (n - 1) frames over the span from the
// oldest to the newest time; 0 for an empty window or a span that is not positive.
float measured_fps(const std::deque<LiveRelaySourceMetrics::Instant>& frame_times);

// The diagnostics of one session as built at `now`.
TessnetLiveSessionDiagnostics live_session_diagnostics(std::string live_session_id,
                                                       std::string camera_uid,
                                                       const LiveRelaySourceMetrics& metrics,
                                                       LiveRelaySourceMetrics::Instant now);

constexpr auto describe(vantor::record::type_tag<TessnetLiveViewHandle>) {
    using R = TessnetLiveViewHandle;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetLiveViewHandle", field("liveSessionId", &R::live_session_id),
        field("vehicleKey", &R::vehicle_key), field("cameraUid", &R::camera_uid),
        field("state", &R::state), field("codec", &R::codec), field("width", &R::width),
        field("height", &R::height), field("streamUrl", &R::stream_url));
}

constexpr auto describe(vantor::record::type_tag<TessnetLiveSessionDiagnostics>) {
    using R = TessnetLiveSessionDiagnostics;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetLiveSessionDiagnostics", field("liveSessionId", &R::live_session_id),
        field("cameraUid", &R::camera_uid), field("codec", &R::codec), field("width", &R::width),
        field("height", &R::height), field("fps", &R::fps),
        field("firstFrameMs", &R::first_frame_ms), field("frameCount", &R::frame_count),
        field("rtpLostPackets", &R::rtp_lost_packets), field("queueDrops", &R::queue_drops),
        field("reconnectCount", &R::reconnect_count),
        field("lastFrameAgeMs", &R::last_frame_age_ms), field("state", &R::state),
        field("error", &R::error), field("consumerActive", &R::consumer_active));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetLiveViewHandle);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetLiveSessionDiagnostics);
