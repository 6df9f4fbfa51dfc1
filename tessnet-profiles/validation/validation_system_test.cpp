/*
 * Runs the clock sync checks over tables of inputs and expected error texts, with nullopt standing
 * for success. The tables fix the order of the rules as well as their limits, because some rows
 * break more than one rule and name the text that must win. The name lookup is tried with exact
 * spellings and near misses.
 */
#include "tessnet-profiles/validation/validation_system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessnet::profiles {
namespace {

namespace sys = org::tessnet::system::v1;

TEST(ValidationSystem, ClockSyncRequest) {
    struct Case {
        std::uint64_t unix_time_ms;
        std::string source;
        std::optional<std::string_view> error;
    };
    // Each end of the range is paired with the value one millisecond past it. The row with time 0
    // and an empty source breaks both rules and expects the time text, since the time is checked
    // first.
    const Case cases[] = {
        {1704067200000, "gcs", std::nullopt},
        {4102444800000, "gcs", std::nullopt},
        {1704067199999, "gcs", "clock sync time is outside the product range"},
        {4102444800001, "gcs", "clock sync time is outside the product range"},
        {0, "", "clock sync time is outside the product range"},
        {1704067200000, "", "clock sync source is invalid"},
        {1704067200000, std::string(64, 's'), std::nullopt},
        {1704067200000, std::string(65, 's'), "clock sync source is invalid"},
        {1704067200000, "vantor-gcs.host_1", std::nullopt},
        {1704067200000, "has space", "clock sync source is invalid"},
        {1704067200000, "gcs/ntp", "clock sync source is invalid"},
    };
    for (const Case& c : cases) {
        sys::ClockSyncRequest request;
        request.set_unix_time_ms(c.unix_time_ms);
        request.set_source(c.source);
        EXPECT_EQ(validate_clock_sync_request(request), c.error)
            << c.unix_time_ms << " " << c.source;
    }
}

TEST(ValidationSystem, ClockSyncResponse) {
    struct Case {
        const char* what;
        int error;
        std::size_t message_bytes;
        std::uint64_t previous, applied;
        std::int64_t delta;
        std::optional<std::string_view> result;
    };
    // The first millisecond of the product range, so t0 - 1 is just outside it and t0 + 500 is
    // inside.
    constexpr std::uint64_t t0 = 1704067200000;
    // In the stepped-back row, applied minus previous wraps as unsigned and must read as -500. The
    // row with previous at 2^63 has a wrong delta too, but the timestamps are checked earlier. The
    // last three rows each set a single field that a failed response must leave at zero.
    const Case cases[] = {
        {"error 0, all zero", 0, 0, 0, 0, 0, "clock sync response error or message is invalid"},
        {"error 7", 7, 0, 0, 0, 0, "clock sync response error or message is invalid"},
        {"message of 257", 3, 257, 0, 0, 0, "clock sync response error or message is invalid"},
        {"ok", 1, 0, t0, t0 + 500, 500, std::nullopt},
        {"ok, delta off by one", 1, 0, t0, t0 + 500, 499, "clock sync response delta is invalid"},
        {"ok, clock stepped back", 1, 0, t0 + 500, t0, -500, std::nullopt},
        {"ok, previous from before the range", 1, 0, 5, t0, static_cast<std::int64_t>(t0 - 5),
         std::nullopt},
        {"ok, previous at 2^63", 1, 0, std::uint64_t{1} << 63, t0, 0,
         "clock sync response timestamps are invalid"},
        {"ok, applied outside the range", 1, 0, t0, t0 - 1, -1,
         "clock sync response timestamps are invalid"},
        {"failed, all zero", 3, 256, 0, 0, 0, std::nullopt},
        {"failed with a delta", 6, 0, 0, 0, 1, "failed clock sync response contains timestamps"},
        {"failed with previous", 2, 0, 1, 0, 0, "failed clock sync response contains timestamps"},
        {"failed with applied", 4, 0, 0, t0, 0, "failed clock sync response contains timestamps"},
    };
    for (const Case& c : cases) {
        sys::ClockSyncResponse response;
        // The cast lets a row carry 7, one past the last code the check accepts.
        response.set_error(static_cast<sys::ClockSyncError>(c.error));
        response.set_message(std::string(c.message_bytes, 'm'));
        response.set_previous_unix_time_ms(c.previous);
        response.set_applied_unix_time_ms(c.applied);
        response.set_delta_ms(c.delta);
        EXPECT_EQ(validate_clock_sync_response(response), c.result) << c.what;
    }
}

TEST(ValidationSystem, ClockSyncErrorLookup) {
    EXPECT_EQ(clock_sync_error_from_name("CLOCK_SYNC_OK"), 1);
    // This number is the upper bound of the response check, so a new last code would have to move
    // both.
    EXPECT_EQ(clock_sync_error_from_name("CLOCK_SYNC_INTERNAL_ERROR"), 6);
    EXPECT_EQ(clock_sync_error_from_name("clock_sync_ok"), std::nullopt);
    EXPECT_EQ(clock_sync_error_from_name("ClockSyncOk"), std::nullopt);
}

}  // namespace
}  // namespace tessnet::profiles
