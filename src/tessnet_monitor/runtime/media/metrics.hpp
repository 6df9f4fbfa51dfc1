#pragma once

// A relay source's metrics, as its relay task updates them and a status read copies them.
// The record is the model's LiveRelaySourceMetrics; the source keeps the last error and
// the consumer flag apart and adds them when the status is read.

#include <cstdint>
#include <optional>
#include <string>

#include "tessnet_monitor/model/types/camera/live_view.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

using RelayMetrics = model::types::media::LiveRelaySourceMetrics;
using Instant = RelayMetrics::Instant;

// What the relay task reports once the first key frame is out.
struct ReadyVideo {
    std::string codec;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ReadyVideo&) const = default;
};

// Fresh metrics of a source created at `now`: "connecting", nothing counted.
RelayMetrics new_relay_metrics(Instant now);

// One published record at `now`, with the video description when it is the first after a
// session start or a loss; frame times older than 2 s are forgotten.
void record_frame(RelayMetrics& metrics, const std::optional<ReadyVideo>& ready, Instant now);
void record_loss(RelayMetrics& metrics, std::uint16_t lost_packets) noexcept;
void record_queue_drops(RelayMetrics& metrics, std::uint64_t dropped) noexcept;
void record_reconnect(RelayMetrics& metrics);

// One source's status at `read_at`: its metrics with the last error and the consumer flag.
struct H264LiveSessionStatus {
    RelayMetrics metrics;
    Instant read_at{};
};

// The diagnostics record of a live-view session from its source's status.
model::types::media::TessnetLiveSessionDiagnostics diagnostics_of(const H264LiveSessionStatus& status,
                                                                  std::string live_session_id,
                                                                  std::string camera_uid);

}  // namespace tessnet_monitor::runtime::media_supervisor
