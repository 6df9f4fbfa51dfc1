/*
 * Checks the timeline against hand-worked sequences first and then against long synthetic streams.
 * The short tests feed RTP times in decode order and compare durations, offsets and error texts,
 * including that a refused unit leaves no trace. The soak tests generate up to an hour of
 * pictures, with or without B-frames, and gather extremes and totals that would show drift. A
 * timeline carries state from unit to unit, so the order of calls within a test is part of what it
 * checks.
 */
#include "tessnet_monitor/runtime/media/timeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

// 90 ticks make 1 ms, so 3000 ticks are one frame at 30 fps.
constexpr std::uint32_t rtp_hz = 90000;

// An error is recorded without stopping the test. The returned default has a duration of 0, which
// no accepted unit can have, so comparisons against expected steps fail as well.
TimelineStep step_of(H264Timeline& timeline, std::int64_t ticks, std::optional<std::uint32_t> nominal) {
    auto outcome = timeline.next(ticks, rtp_hz, nominal);
    if (const auto* error = std::get_if<RelayError>(&outcome)) {
        ADD_FAILURE() << "at " << ticks << ": " << error->text;
        return {};
    }
    return std::get<TimelineStep>(outcome);
}

// The placeholder makes an unexpected success show up as a text mismatch.
std::string error_of(const Outcome<TimelineStep>& outcome) {
    const auto* error = std::get_if<RelayError>(&outcome);
    return error ? error->text : std::string("<no error>");
}

TEST(H264NominalDuration, FromTheSpsFrameRatePair) {
    // 2002 x 1000 / 60000 is 33.37, cut to 33.
    EXPECT_EQ(nominal_duration_ms(std::pair{2U * 1001U, 60000U}), 33U);
    EXPECT_EQ(nominal_duration_ms(std::pair{2U, 60U}), 33U);
    // 4294967000 is the largest multiple of 1000 that fits 32 bits; the next numerator overflows.
    EXPECT_EQ(nominal_duration_ms(std::pair{4294967U, 1000U}), 4294967U);
    EXPECT_EQ(nominal_duration_ms(std::pair{4294968U, 1000U}), std::nullopt);  // a x 1000 overflows
    EXPECT_EQ(nominal_duration_ms(std::pair{3U, 0U}), 3000U);                  // b of 0 counts as 1
    EXPECT_EQ(nominal_duration_ms(std::pair{1U, 2000U}), std::nullopt);        // below 1 ms
    EXPECT_EQ(nominal_duration_ms(std::nullopt), std::nullopt);
}

TEST(H264TicksToMs, TruncatesTowardZeroAndReportsOverflow) {
    EXPECT_EQ(std::get<std::int64_t>(ticks_to_ms(3003, rtp_hz)), 33);
    // -33.37 becomes -33, where rounding down would give -34.
    EXPECT_EQ(std::get<std::int64_t>(ticks_to_ms(-3003, rtp_hz)), -33);
    EXPECT_EQ(std::get<RelayError>(ticks_to_ms(INT64_MAX / 999, rtp_hz)).text, "H.264 timestamp conversion overflowed");
}

TEST(H264Timeline, FirstUnitHasOffsetZeroAndTheNominalOr33MsDuration) {
    // The last two rows lie just outside the accepted 1 to 1000 ms and fall back to 33.
    for (const auto& [nominal, duration] : std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>>{
             {std::nullopt, 33}, {40U, 40}, {1000U, 1000}, {0U, 33}, {1001U, 33}}) {
        H264Timeline timeline;
        // The first time becomes the base, so a start at 123456 ticks still gives offset 0.
        EXPECT_EQ(step_of(timeline, 123456, nominal), (TimelineStep{duration, 0}));
    }
    H264Timeline timeline;
    EXPECT_EQ(error_of(timeline.next(0, 0, 33U)), "H.264 source has an invalid RTP clock rate");
}

TEST(H264Timeline, ReorderedPicturesGetCompositionOffsets) {
    // I, P, B, B in decode order at 30 fps: presentation 0, 100, 33, 66 ms.
    H264Timeline timeline;
    std::vector<TimelineStep> steps;
    for (const std::int64_t ticks : {0, 9000, 3000, 6000}) steps.push_back(step_of(timeline, ticks, 33U));
    // Decode times are 0, 33, 66 and 99 ms. The P picture shown at 100 ms is 67 ahead; the
    // B-pictures shown at 33 and 66 are 33 behind. The tick cursor ends at 11970, which reads 133
    // ms, so the last duration is 34.
    EXPECT_EQ(steps, (std::vector<TimelineStep>{{33, 0}, {33, 67}, {33, -33}, {34, -33}}));
    EXPECT_EQ(timeline.cursor_ms(), 133);
}

TEST(H264Timeline, ReorderingNeedsTheSpsTiming) {
    H264Timeline plain;
    step_of(plain, 0, std::nullopt);
    step_of(plain, 3000, std::nullopt);
    // The repeated time and the earlier one both fail, and neither replaces 3000 as the previous
    // time.
    EXPECT_EQ(error_of(plain.next(3000, rtp_hz, std::nullopt)),
              "H.264 reordered timeline requires a usable SPS frame rate");
    EXPECT_EQ(error_of(plain.next(1000, rtp_hz, std::nullopt)),
              "H.264 reordered timeline requires a usable SPS frame rate");
    // The failure changed nothing: the next unit in order goes on from where it stood.
    EXPECT_EQ(step_of(plain, 6000, std::nullopt), (TimelineStep{33, 0}));

    H264Timeline timed;
    step_of(timed, 0, 33U);
    step_of(timed, 3000, 33U);
    // The frontier stays at 3000 ticks and nothing is owed, so the duration would be 0 without the
    // 1 ms floor.
    EXPECT_EQ(step_of(timed, 3000, 33U).duration_ms, 1U);  // a repeated time still moves decode on
}

TEST(H264Timeline, DurationsComeFromTheTimestampsInDecodeOrder) {
    // 15 fps without SPS timing: exact 66.7 ms steps, rounded without adding up errors.
    H264Timeline timeline;
    step_of(timeline, 0, std::nullopt);
    std::vector<std::uint32_t> durations;
    for (int i = 1; i <= 6; ++i) durations.push_back(step_of(timeline, i * 6000, std::nullopt).duration_ms);
    // The tick cursor starts at 2970 and gains 6000 per unit: 8970 reads 99 ms, 14970 reads 166,
    // 20970 reads 233. The differences from 33 ms on are 66, 67 and 67.
    EXPECT_EQ(durations, (std::vector<std::uint32_t>{66, 67, 67, 66, 67, 67}));
    EXPECT_EQ(timeline.cursor_ms(), 400 + 33);
}

TEST(H264Timeline, AGapIsPaidInStepsOfAtMostOneSecond) {
    H264Timeline timeline;
    step_of(timeline, 0, std::nullopt);        // decode 0, next at 33
    step_of(timeline, 3000, std::nullopt);     // next at 66
    // 135000 ticks are owed, or 1500 ms. One second is paid, which puts the decode clock at 1066
    // ms.
    EXPECT_EQ(step_of(timeline, 3000 + 135000, std::nullopt).duration_ms, 1000U);  // 1.5 s later
    // This unit pays the remaining 500 ms and its own 33.
    EXPECT_EQ(step_of(timeline, 3000 + 138000, std::nullopt).duration_ms, 533U);
    EXPECT_EQ(timeline.cursor_ms(), 1566 + 33);  // back on the presentation time plus the lead
}

TEST(H264Timeline, OffsetsBeyondTenSecondsFailAndChangeNothing) {
    H264Timeline timeline;
    step_of(timeline, 0, 33U);  // the next unit decodes at 33 ms
    // 10034 - 33 is 10001 ms, one past the window, and -9968 - 33 is -10001. The accepted unit
    // below lands on exactly 10000, which also shows that the two failures did not move the
    // cursor.
    EXPECT_EQ(error_of(timeline.next((10034 * 90), rtp_hz, 33U)), "H.264 reordered timeline exceeds the supported window");
    EXPECT_EQ(error_of(timeline.next(-9968 * 90, rtp_hz, 33U)),
              "H.264 reordered timeline exceeds the supported window");
    EXPECT_EQ(step_of(timeline, 10033 * 90, 33U).composition_offset_ms, 10000);

    H264Timeline backwards;
    step_of(backwards, 0, 33U);
    EXPECT_EQ(step_of(backwards, -9967 * 90, 33U).composition_offset_ms, -10000);
    // The multiplication by 1000 overflows before the window is looked at, so this error text
    // comes first.
    EXPECT_EQ(error_of(backwards.next(INT64_MAX / 2, rtp_hz, 33U)), "H.264 timestamp conversion overflowed");
}

// Presentation order 0, 1, 2, ... decoded as I0 P3 B1 B2 P6 B4 B5 ...: each anchor two
// pictures ahead of the B-pictures that follow it.
std::vector<std::int64_t> ibbp_decode_order(std::int64_t pictures) {
    std::vector<std::int64_t> order{0};
    for (std::int64_t anchor = 3; static_cast<std::int64_t>(order.size()) < pictures; anchor += 3) {
        for (const std::int64_t picture : {anchor, anchor - 2, anchor - 1}) order.push_back(picture);
    }
    // The loop adds three pictures at a time and may overshoot. Cutting the tail can leave the
    // last anchor without its B-pictures.
    order.resize(static_cast<std::size_t>(pictures));
    return order;
}

// The minimum starts at the largest duration allowed and the maximum at 0, so the first unit
// replaces both or equals them.
struct SoakResult {
    std::int64_t units = 0;
    std::int64_t total_duration_ms = 0;
    std::uint32_t min_duration_ms = 1000, max_duration_ms = 0;
    std::int32_t max_abs_offset_ms = 0;
    std::int32_t settled_max_abs_offset_ms = 0;  // after the first ten seconds
    std::int64_t final_lag_ms = 0;  // presentation frontier minus decode time, at the end
};

SoakResult soak(std::int64_t minutes, double fps, std::optional<std::uint32_t> nominal, bool b_frames) {
    const double period_ticks = rtp_hz / fps;
    const auto pictures = static_cast<std::int64_t>(minutes * 60 * fps);
    std::vector<std::int64_t> order = b_frames ? ibbp_decode_order(pictures) : std::vector<std::int64_t>{};
    SoakResult result;
    H264Timeline timeline;
    std::int64_t frontier_ms = 0;
    for (std::int64_t i = 0; i < pictures; ++i) {
        const std::int64_t picture = b_frames ? order[static_cast<std::size_t>(i)] : i;
        // Computed from the picture number instead of by adding periods, so the truncation to
        // whole ticks does not build up in the input.
        const auto ticks = static_cast<std::int64_t>(static_cast<double>(picture) * period_ticks);
        auto outcome = timeline.next(ticks, rtp_hz, nominal);
        if (const auto* error = std::get_if<RelayError>(&outcome)) {
            ADD_FAILURE() << "unit " << i << " at " << ticks << " ticks: " << error->text;
            return result;
        }
        const TimelineStep step = std::get<TimelineStep>(outcome);
        result.total_duration_ms += step.duration_ms;
        result.min_duration_ms = std::min(result.min_duration_ms, step.duration_ms);
        result.max_duration_ms = std::max(result.max_duration_ms, step.duration_ms);
        result.max_abs_offset_ms = std::max(result.max_abs_offset_ms, std::abs(step.composition_offset_ms));
        if (ticks > 10 * rtp_hz) {
            result.settled_max_abs_offset_ms =
                std::max(result.settled_max_abs_offset_ms, std::abs(step.composition_offset_ms));
        }
        frontier_ms = std::max(frontier_ms, ticks / 90);
        ++result.units;
    }
    // Negative when the decode clock is ahead. With nothing owed it sits near minus the first
    // unit's duration.
    result.final_lag_ms = frontier_ms - timeline.cursor_ms();
    return result;
}

TEST(H264TimelineSoak, SixtyMinutesAt2997FpsWithBFramesDoNotDrift) {
    const SoakResult r = soak(60, 30000.0 / 1001.0, 33U, true);
    // 3600 s x 30000 / 1001 is 107892.1, cut to whole pictures.
    EXPECT_EQ(r.units, 107892);
    EXPECT_GE(r.min_duration_ms, 33U);
    EXPECT_LE(r.max_duration_ms, 34U);
    EXPECT_LE(r.max_abs_offset_ms, 68);  // a P picture two B-pictures ahead, never more
    // Over this many units a tolerance of 0.001 ms allows about 108 ms of total error in an hour.
    EXPECT_NEAR(static_cast<double>(r.total_duration_ms) / static_cast<double>(r.units), 1001.0 / 30.0, 0.001);
    EXPECT_LE(std::abs(r.final_lag_ms), 34);
}

TEST(H264TimelineSoak, ThirtyFpsAndCamerasSlowerThanTheirSpsKeepTheirOffsetsBounded) {
    struct Case {
        const char* name;
        double fps;
        std::optional<std::uint32_t> nominal;
        bool b_frames;
        std::int32_t max_offset_ms;      // while the nominal duration still stands in
        // Once the period is measured: the two B-pictures an anchor runs ahead, plus what
        // the first unit's nominal duration fell short of the real period.
        std::int32_t settled_offset_ms;
    };
    // The settled bounds can be worked out. At 15 fps two pictures are 133.3 ms and the shortfall
    // is 66.7 - 33 = 33.7, together 167. At 10 fps it is 200 + (100 - 16) = 284. In order, just
    // the shortfall remains, hence 34.
    for (const Case& c : std::vector<Case>{{"30 fps with B-frames", 30.0, 33U, true, 68, 68},
                                           {"29.97 fps in order", 30000.0 / 1001.0, 33U, false, 1, 1},
                                           {"29.97 fps without SPS timing", 30000.0 / 1001.0, std::nullopt, false, 0, 0},
                                           {"15 fps camera, SPS 30, B-frames", 15.0, 33U, true, 1000, 167},
                                           {"15 fps camera, SPS 30, in order", 15.0, 33U, false, 1000, 34},
                                           {"10 fps camera, SPS 60, B-frames", 10.0, 16U, true, 1000, 284}}) {
        const SoakResult r = soak(20, c.fps, c.nominal, c.b_frames);
        EXPECT_LE(r.max_abs_offset_ms, c.max_offset_ms) << c.name;
        EXPECT_LE(r.settled_max_abs_offset_ms, c.settled_offset_ms) << c.name;
        // The mean must match the real frame rate even where the SPS claims another.
        EXPECT_NEAR(static_cast<double>(r.total_duration_ms) / static_cast<double>(r.units), 1000.0 / c.fps, 0.01)
            << c.name;
    }
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
