#pragma once

// The decode timeline of one RTSP session: turns each access unit's RTP time into the
// record's decode duration and composition offset.
//
// Presentation time is the unit's RTP time since the session's first unit. Decode time is
// kept in exact RTP ticks and only rounded to milliseconds at the edges, so a 29.97 or
// 30 fps stream never drifts. The decode clock follows the presentation frontier (the
// highest RTP time seen so far): every unit pays a share of how far the clock lags behind
// the frontier, so durations come from the timestamps in decode order and always add up
// to the presentation time. With B-frames a frontier jump (an I or P picture) is shared by
// the pictures decoded after it; the share count is the jump over the frame period (the
// SPS's nominal duration at first, then the period measured from the frontier), at most
// one more than the deepest reordering seen. The nominal duration also decides whether the
// source may reorder at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessnet_monitor/runtime/media/h264_format.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

struct TimelineStep {
    std::uint32_t duration_ms = 0;             // 1 to 1000
    std::int32_t composition_offset_ms = 0;  // -10000 to 10000

    bool operator==(const TimelineStep&) const = default;
};

// The nominal frame duration from the SPS frame-rate pair (2 x num_units_in_tick,
// time_scale): the pair's a x 1000 in 32 bits over b (0 counts as 1); none on overflow or
// below 1 ms.
std::optional<std::uint32_t> nominal_duration_ms(std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_rate);

// ticks x 1000 / clock_rate, truncated toward zero; "H.264 timestamp conversion
// overflowed" when the product does not fit 64 bits.
Outcome<std::int64_t> ticks_to_ms(std::int64_t ticks, std::uint32_t clock_rate);

class H264Timeline {
  public:
    // The step of the unit with `elapsed_ticks` (RTP time since the session's first
    // timestamp, in decode order). On failure nothing changes.
    Outcome<TimelineStep> next(std::int64_t elapsed_ticks, std::uint32_t clock_rate,
                               std::optional<std::uint32_t> nominal_ms);

    // Decode time of the next unit: the sum of the durations handed out so far.
    std::int64_t cursor_ms() const noexcept { return cursor_ms_; }

  private:
    // Deeper than any H.264 reorder depth (at most 16 pictures), so a frontier jump is
    // shared by at most this many units.
    static constexpr std::int64_t max_share_units = 17;
    // Frontier readings for the measured period; below `min_measured_units` the nominal
    // duration stands in.
    static constexpr std::size_t period_window = 33;
    static constexpr std::size_t min_measured_units = 9;

    std::int64_t period_ticks(std::int64_t nominal_ticks) const noexcept;

    std::optional<std::int64_t> base_ticks_;
    std::optional<std::int64_t> previous_ticks_;  // absolute, of the last unit accepted
    std::int64_t frontier_ticks_ = 0;             // since base
    std::int64_t cursor_ticks_ = 0;               // decode position of the next unit, since base
    std::int64_t cursor_ms_ = 0;
    std::int64_t lead_ticks_ = 0;     // the first unit's duration, which the decode clock keeps ahead
    std::int64_t below_run_ = 0;      // units in a row at or behind the frontier
    std::int64_t reorder_depth_ = 0;  // the longest such run
    std::array<std::int64_t, period_window> frontier_ring_{};
    std::size_t ring_count_ = 0;
    std::size_t ring_next_ = 0;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
