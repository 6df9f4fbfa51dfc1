/*
 * Checks the three attribute readers with exact, nearly right, empty and missing values, and the
 * text form of the system mode. The maps mostly come from one helper that varies a single key, so
 * each case differs only in the value under test.
 */
#include "tessnet_monitor/model/capabilities/vehicle_attributes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {
namespace {

// The extra entry holds "real" under an unrelated key, so a reader that matched on values alone
// would be caught. A nullopt leaves the key out, while an empty string stores it with an empty
// value.
EntityAttributes with(const std::string& key, const std::optional<std::string>& value) {
    EntityAttributes attributes{{"vantor.other", "real"}};
    if (value) attributes[key] = *value;
    return attributes;
}

TEST(VehicleAttributes, ReadsTheSystemModeExactly) {
    const struct {
        std::optional<std::string> value;
        TessnetSystemMode mode;
    } cases[] = {
        {"real", TessnetSystemMode::real},    {"sim", TessnetSystemMode::sim},
        {"Real", TessnetSystemMode::unknown}, {"sim ", TessnetSystemMode::unknown},
        {"", TessnetSystemMode::unknown},     {std::nullopt, TessnetSystemMode::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system_mode_from_attributes(with("vantor.system_mode", c.value)), c.mode)
            << c.value.value_or("<missing>");
    }
    // The key is matched by case too: a valid value under "Vantor.system_mode" is not found.
    EXPECT_EQ(system_mode_from_attributes({{"Vantor.system_mode", "real"}}),
              TessnetSystemMode::unknown);
}

// The expected text includes the quotation marks, so the mode must be written as a JSON string and
// not as its number.
TEST(VehicleAttributes, WritesTheSystemModeAsText) {
    EXPECT_EQ(vantor::record::value_text(vantor::record::to_value(TessnetSystemMode::sim)),
              "\"sim\"");
    EXPECT_EQ(vantor::record::value_text(vantor::record::to_value(TessnetSystemMode::real)),
              "\"real\"");
    EXPECT_EQ(vantor::record::value_text(vantor::record::to_value(TessnetSystemMode::unknown)),
              "\"unknown\"");
}

TEST(VehicleAttributes, ReadsTheSwarmModeOnlyFromTrue) {
    EXPECT_TRUE(swarm_mode_from_attributes(with("vantor.swarm_mode", "true")));
    // Common spellings of yes are refused as well; only the exact lower-case word turns the flag
    // on.
    for (const char* value : {"True", "1", "true ", "yes", ""}) {
        EXPECT_FALSE(swarm_mode_from_attributes(with("vantor.swarm_mode", value))) << value;
    }
    EXPECT_FALSE(swarm_mode_from_attributes(with("vantor.swarm_mode", std::nullopt)));
}

TEST(VehicleAttributes, TrimsTheAirframeName) {
    const struct {
        std::optional<std::string> value;
        std::string name;
    } cases[] = {
        {" Kestrel X4\t", "Kestrel X4"},
        {"     ", ""},
        {"\xe3\x80\x80\xe9\xb9\xb0 7\xc2\xa0",
         "\xe9\xb9\xb0 7"},  // ideographic and no-break spaces
        {std::nullopt, ""},
    };
    // Only the ends are trimmed: the space inside "Kestrel X4" stays. A name of nothing but spaces
    // becomes empty, the same result as a missing attribute.
    for (const auto& c : cases) {
        EXPECT_EQ(
            airframe_display_name_from_attributes(with("vantor.airframe_display_name", c.value)),
            c.name);
    }
}

}  // namespace
}  // namespace tessnet_monitor::model
