/*
 * Each unit is worked out in local variables first, and the members are written at the end, so a
 * rejected unit leaves the timeline as it was. The composition offset is taken against the decode
 * time before the unit's own duration is added. The duration then comes from the lag the decode
 * clock still owes, split by the frame period that period_ticks reads from a ring of past
 * frontiers. Sums saturate and products are checked, so extreme timestamps end in a limit or an
 * error instead of signed overflow.
 */
#include "tessnet_monitor/runtime/media/timeline.hpp"

#include <algorithm>
#include <limits>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

constexpr std::int64_t reorder_window_ms = 10000;
constexpr std::int64_t max_duration_ms = 1000;
constexpr std::int64_t fallback_duration_ms = 33;

// The sign of b tells which limit was passed: a sum that overflows with a positive b can only have
// gone over the top.
std::int64_t signed_saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Mirror of the addition: taking away a negative b can only overflow upwards.
std::int64_t signed_saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The first tick count whose millisecond reading is at least `ms` (both not negative).
std::int64_t first_tick_of_ms(std::int64_t ms, std::uint32_t clock_rate) noexcept {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(ms, std::int64_t{clock_rate}, &product)) return std::numeric_limits<std::int64_t>::max();
    // Rounding up matters when the rate is no multiple of 1000. At 44100 Hz 1 ms is 44.1 ticks: 44
    // ticks read back as 0 ms, 45 as 1 ms.
    return product / 1000 + (product % 1000 != 0 ? 1 : 0);
}

}  // namespace

std::optional<std::uint32_t> nominal_duration_ms(std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_rate) {
    if (!frame_rate) return std::nullopt;
    std::uint32_t scaled = 0;
    if (__builtin_mul_overflow(frame_rate->first, std::uint32_t{1000}, &scaled)) return std::nullopt;
    const std::uint32_t duration = scaled / std::max<std::uint32_t>(frame_rate->second, 1);
    if (duration < 1) return std::nullopt;
    return duration;
}

// clock_rate must not be zero, as it is the divisor; next rejects zero before calling this.
Outcome<std::int64_t> ticks_to_ms(std::int64_t ticks, std::uint32_t clock_rate) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(ticks, std::int64_t{1000}, &product)) {
        return RelayError{"H.264 timestamp conversion overflowed"};
    }
    return product / std::int64_t{clock_rate};
}

std::int64_t H264Timeline::period_ticks(std::int64_t nominal_ticks) const noexcept {
    if (ring_count_ < min_measured_units) return nominal_ticks;
    // ring_next_ is the slot written next, so the newest reading lies just before it. Adding
    // period_window first keeps the unsigned subtraction from wrapping.
    const std::size_t newest = (ring_next_ + period_window - 1) % period_window;
    const std::size_t oldest = (ring_next_ + period_window - ring_count_) % period_window;
    const std::int64_t span = signed_saturating_sub(frontier_ring_[newest], frontier_ring_[oldest]);
    // Nine readings span eight periods: frontiers 3000 ticks apart give 24000 / 8 = 3000. The
    // floor of 1 covers a frontier that stood still, since the caller divides by the result.
    return std::max<std::int64_t>(1, span / static_cast<std::int64_t>(ring_count_ - 1));
}

Outcome<TimelineStep> H264Timeline::next(std::int64_t elapsed_ticks, std::uint32_t clock_rate,
                                         std::optional<std::uint32_t> nominal_ms) {
    if (clock_rate == 0) return RelayError{"H.264 source has an invalid RTP clock rate"};
    const bool first = !base_ticks_;
    const std::int64_t base = first ? elapsed_ticks : *base_ticks_;
    const std::int64_t since_base = first ? 0 : signed_saturating_sub(elapsed_ticks, base);

    // Without the SPS timing a source that reorders cannot be told from one that jumps.
    const bool may_reorder = nominal_ms.has_value();
    // A repeated time is refused here too, not just an earlier one.
    if (!may_reorder && previous_ticks_ && elapsed_ticks <= *previous_ticks_) {
        return RelayError{"H.264 reordered timeline requires a usable SPS frame rate"};
    }
    // A nominal value outside 1 to 1000 ms is replaced by 33 ms for the estimate, yet its presence
    // still permits reordering.
    const std::int64_t estimate_ms =
        (nominal_ms && *nominal_ms >= 1 && *nominal_ms <= max_duration_ms) ? *nominal_ms : fallback_duration_ms;
    const std::int64_t nominal_ticks = std::max<std::int64_t>(1, estimate_ms * clock_rate / 1000);
    const std::int64_t lead = first ? nominal_ticks : lead_ticks_;
    const std::int64_t frontier = first ? 0 : std::max(frontier_ticks_, since_base);
    const bool behind_frontier = !first && since_base <= frontier_ticks_;
    // A unit that repeats the frontier counts as behind it. After a P picture, two B-pictures
    // bring the run to 2, and the next P resets it.
    const std::int64_t below_run = behind_frontier ? below_run_ + 1 : 0;
    const std::int64_t reorder_depth = std::min(std::max(reorder_depth_, below_run), max_share_units - 1);

    TimelineStep step;
    if (may_reorder) {
        std::int64_t product = 0;
        if (__builtin_mul_overflow(since_base, std::int64_t{1000}, &product)) {
            return RelayError{"H.264 timestamp conversion overflowed"};
        }
        // Presentation minus decode time: 9000 ticks at 90 kHz is 100 ms, and with the cursor at
        // 33 ms the offset is 67 ms.
        const std::int64_t offset = signed_saturating_sub(product / std::int64_t{clock_rate}, cursor_ms_);
        if (offset > reorder_window_ms || offset < -reorder_window_ms) {
            return RelayError{"H.264 reordered timeline exceeds the supported window"};
        }
        step.composition_offset_ms = static_cast<std::int32_t>(offset);
    }

    // Pay a share of the lag behind the frontier (plus the lead the first unit took).
    const std::int64_t owed = signed_saturating_sub(signed_saturating_add(frontier, lead), cursor_ticks_);
    std::int64_t share = 0;
    if (owed > 0) {
        std::int64_t units = 1;
        if (may_reorder) {
            const std::int64_t period = period_ticks(nominal_ticks);
            // Once the period is measured, a jump is shared by no more units than the
            // deepest reordering seen, so a lag the nominal duration caused is paid back.
            const std::int64_t most = ring_count_ >= min_measured_units ? reorder_depth + 1 : max_share_units;
            // Half a period is added to round to the nearest count. Owing 9000 ticks at a period
            // of 2970 gives 10485 / 2970 = 3 units, so this one pays 3000.
            units = std::clamp<std::int64_t>(signed_saturating_add(owed, period / 2) / period, 1, most);
        }
        share = owed / units;
    }
    std::int64_t cursor_ticks = signed_saturating_add(cursor_ticks_, share);
    // Milliseconds are read from the exact tick position, so the fraction cut off here is carried
    // into the next duration.
    auto reached = ticks_to_ms(cursor_ticks, clock_rate);
    if (auto* error = std::get_if<RelayError>(&reached)) return *error;
    std::int64_t duration = signed_saturating_sub(std::get<std::int64_t>(reached), cursor_ms_);
    if (duration < 1) {
        duration = 1;
        // The tick cursor must follow the forced 1 ms. With 5970 ticks (66 ms) and nothing owed,
        // it moves to 6030, the first tick of 67 ms.
        cursor_ticks = std::max(cursor_ticks, first_tick_of_ms(signed_saturating_add(cursor_ms_, 1), clock_rate));
    } else if (duration > max_duration_ms) {
        // The rest stays owed and is paid by the next units.
        duration = max_duration_ms;
        cursor_ticks = first_tick_of_ms(signed_saturating_add(cursor_ms_, max_duration_ms), clock_rate);
    }
    step.duration_ms = static_cast<std::uint32_t>(duration);

    // Nothing below can fail; an error return added after this point would leave a half-applied
    // unit.
    base_ticks_ = base;
    previous_ticks_ = elapsed_ticks;
    frontier_ticks_ = frontier;
    cursor_ticks_ = cursor_ticks;
    cursor_ms_ = signed_saturating_add(cursor_ms_, duration);
    lead_ticks_ = lead;
    below_run_ = below_run;
    reorder_depth_ = reorder_depth;
    // The frontier is stored, not the unit's own time, so B-pictures do not make the measured span
    // run backwards.
    frontier_ring_[ring_next_] = frontier;
    ring_next_ = (ring_next_ + 1) % period_window;
    ring_count_ = std::min(ring_count_ + 1, period_window);
    return step;
}

}  // namespace tessnet_monitor::runtime::media_supervisor
