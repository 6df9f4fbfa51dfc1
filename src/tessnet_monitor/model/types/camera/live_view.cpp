/*
 * Turns an opened live view into the handle the console gets, and a relay source's metrics into
 * session diagnostics. The metrics hold raw clock times; here they become a frame rate, the wait
 * for the first frame and the age of the last one, with the remaining values copied as they are.
 * The functions keep no state, and the current time is passed in by the caller.
 */
#include "tessnet_monitor/model/types/camera/live_view.hpp"

#include <algorithm>
#include <utility>

namespace tessnet_monitor::model::types::media {
namespace {

using Instant = LiveRelaySourceMetrics::Instant;

// Whole milliseconds from `from` to `to`, 0 when `to` is not later.
std::uint64_t elapsed_ms(Instant from, Instant to) {
    // Must come before the cast: a negative difference turned into an unsigned number would be a
    // huge count.
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

// Moves the strings out of `local`, which is spent afterwards. Its stream path isn't carried over,
// so `stream_url` has to be built before this call.
TessnetLiveViewHandle resolve(TessnetLocalLiveViewHandle&& local, std::string stream_url) {
    TessnetLiveViewHandle handle;
    handle.live_session_id = std::move(local.live_session_id);
    handle.vehicle_key = std::move(local.vehicle_key);
    handle.camera_uid = std::move(local.camera_uid);
    handle.state = "live";
    handle.codec = std::move(local.codec);
    handle.width = local.width;
    handle.height = local.height;
    handle.stream_url = std::move(stream_url);
    return handle;
}

// The path is appended as it is and must begin with a slash, or it would run into the port number.
std::string loopback_stream_url(std::uint16_t gateway_port, std::string_view stream_path) {
    std::string url = "http://127.0.0.1:" + std::to_string(gateway_port);
    url.append(stream_path);
    return url;
}

// Times mark the ends of intervals, so n times give n - 1 of them: five times 100 ms apart span
// 0.4 s, and 4 / 0.4 is 10 frames per second.
float measured_fps(const std::deque<Instant>& frame_times) {
    if (frame_times.empty()) return 0.0F;
    // Per status read, over a window of at most 512 times.
    const auto [oldest, newest] = std::minmax_element(frame_times.begin(), frame_times.end());
    const std::chrono::duration<double> span = *newest - *oldest;
    // A single time, or several equal ones, spans nothing; returning here avoids dividing by zero.
    if (span.count() <= 0.0) return 0.0F;
    return static_cast<float>(static_cast<double>(frame_times.size() - 1) / span.count());
}

TessnetLiveSessionDiagnostics live_session_diagnostics(std::string live_session_id,
                                                       std::string camera_uid,
                                                       const LiveRelaySourceMetrics& metrics,
                                                       Instant now) {
    TessnetLiveSessionDiagnostics out;
    out.live_session_id = std::move(live_session_id);
    out.camera_uid = std::move(camera_uid);
    out.codec = metrics.codec;
    out.width = metrics.width;
    out.height = metrics.height;
    out.fps = measured_fps(metrics.recent_frame_times);
    // Left unset until a frame has arrived, so that no frame yet differs from a first frame after
    // 0 ms.
    if (metrics.first_frame_at) {
        out.first_frame_ms = elapsed_ms(metrics.started_at, *metrics.first_frame_at);
    }
    out.frame_count = metrics.frame_count;
    out.rtp_lost_packets = metrics.rtp_lost_packets;
    out.queue_drops = metrics.queue_drops;
    out.reconnect_count = metrics.reconnect_count;
    // `now` may have been read before the last frame was stamped; the age is then 0.
    if (metrics.last_frame_at) out.last_frame_age_ms = elapsed_ms(*metrics.last_frame_at, now);
    out.state = metrics.state;
    out.error = metrics.last_error;
    out.consumer_active = metrics.consumer_active;
    return out;
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetLiveViewHandle);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetLiveSessionDiagnostics);
