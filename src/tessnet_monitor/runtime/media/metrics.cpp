/*
 * Keeps the running figures of one relay session: its state, its counters and the times of recent
 * frames. A session starts as "connecting", each frame makes it "playing" and a reconnect
 * "reconnecting" until the next frame. Time is passed in by the caller; no clock is read here.
 */
#include "tessnet_monitor/runtime/media/metrics.hpp"

#include <limits>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

constexpr auto frame_window = std::chrono::seconds(2);

// Stops at the type's maximum instead of wrapping to zero. The test subtracts from the maximum
// because counter + amount could itself overflow.
template <class T>
void add_saturating(T& counter, T amount) noexcept {
    counter = counter > std::numeric_limits<T>::max() - amount ? std::numeric_limits<T>::max() : counter + amount;
}

}  // namespace

RelayMetrics new_relay_metrics(Instant now) {
    RelayMetrics metrics;
    metrics.state = "connecting";
    metrics.started_at = now;
    return metrics;
}

void record_frame(RelayMetrics& metrics, const std::optional<ReadyVideo>& ready, Instant now) {
    if (ready) {
        // Set once, by the first frame that brings video details; frames without them leave codec
        // and size unchanged.
        if (!metrics.first_frame_at) metrics.first_frame_at = now;
        metrics.codec = ready->codec;
        metrics.width = ready->width;
        metrics.height = ready->height;
    }
    add_saturating<std::uint64_t>(metrics.frame_count, 1);
    metrics.last_frame_at = now;
    // Each time is pushed once and popped once: constant work per frame, amortised.
    auto& times = metrics.recent_frame_times;
    // Push before trimming: the new time is never older than its own cutoff, so the age test
    // cannot run past it. With times 0.0 and 1.0 s and a frame at 2.5 s, the cutoff is 0.5 s: 0.0
    // goes, 1.0 stays.
    times.push_back(now);
    while (times.front() < now - frame_window || times.size() > RelayMetrics::max_recent_frame_times) times.pop_front();
    metrics.state = "playing";
}

void record_loss(RelayMetrics& metrics, std::uint16_t lost_packets) noexcept {
    add_saturating<std::uint64_t>(metrics.rtp_lost_packets, lost_packets);
}

void record_queue_drops(RelayMetrics& metrics, std::uint64_t dropped) noexcept {
    add_saturating<std::uint64_t>(metrics.queue_drops, dropped);
}

void record_reconnect(RelayMetrics& metrics) {
    add_saturating<std::uint32_t>(metrics.reconnect_count, 1);
    metrics.state = "reconnecting";
}

model::types::media::TessnetLiveSessionDiagnostics diagnostics_of(const H264LiveSessionStatus& status,
                                                                  std::string live_session_id,
                                                                  std::string camera_uid) {
    return model::types::media::live_session_diagnostics(std::move(live_session_id), std::move(camera_uid),
                                                         status.metrics, status.read_at);
}

}  // namespace tessnet_monitor::runtime::media_supervisor
