/*
 * Fixes the JSON form of the relocalization records and the rules that turn a report into a
 * snapshot. The seed request is read from objects and arrays and its refusals are compared word
 * for word; the written records are compared as whole texts. The last test changes a single report
 * step by step and passes it to relocalization_snapshot.
 */
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::endpoint_business {
namespace {

using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

TEST(RelocalizationSeedRequest, ReadsRollAndPitchOnlyWhenGiven) {
    EXPECT_EQ(read_both<TessnetRelocalizationSeedRequest>(R"({"x":1,"y":-2.5,"z":0,"yaw":3})"),
              (TessnetRelocalizationSeedRequest{1.0, -2.5, 0.0, 3.0, false, 0.0, 0.0}));
    // An array is read in the order of the described fields: four numbers fill x, y, z and yaw,
    // and the other three take their defaults.
    EXPECT_EQ(read_both<TessnetRelocalizationSeedRequest>(R"([1,2,3,0.5])"),
              (TessnetRelocalizationSeedRequest{1.0, 2.0, 3.0, 0.5, false, 0.0, 0.0}));
    // Members may come in another order, and the unknown "q" is ignored.
    EXPECT_EQ(
        read_both<TessnetRelocalizationSeedRequest>(
            R"({"pitch":-0.1,"roll":5,"hasRollPitch":true,"yaw":0,"z":0,"y":0,"x":0,"q":null})"),
        (TessnetRelocalizationSeedRequest{0.0, 0.0, 0.0, 0.0, true, 5.0, -0.1}));
}

TEST(RelocalizationSeedRequest, RefusesWithTheReadersTexts) {
    // A default applies only when the member is absent, so an explicit null is refused. Three
    // elements are too few because yaw has no default, and eight are more than the seven fields.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"x":1,"y":2,"z":3})", "missing field `yaw`"},
        {R"({"y":2,"z":3,"yaw":0})", "missing field `x`"},
        {R"({"x":1,"y":2,"z":3,"yaw":0,"hasRollPitch":null})",
         "invalid type: null, expected a boolean"},
        {R"({"x":1,"y":2,"z":3,"yaw":0,"roll":null})", "invalid type: null, expected f64"},
        {R"({"x":"1","y":2,"z":3,"yaw":0})", "invalid type: string \"1\", expected f64"},
        {R"([1,2,3])",
         "invalid length 3, expected struct TessnetRelocalizationSeedRequest with 7 elements"},
        {R"([1,2,3,4,false,0,0,0])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetRelocalizationSeedRequest>(c.input), c.message) << c.input;
    }
    // Reading from a body adds the member's name and the position; column 39 is the last character
    // of `true`.
    EXPECT_EQ(
        body_fault<TessnetRelocalizationSeedRequest>(R"({"x":1,"y":2,"z":3,"yaw":0,"pitch":true})"),
        "pitch: invalid type: boolean `true`, expected f64 at line 1 column 39");
    // Here y, z and yaw are all missing, and the text names the first of them in field order, with
    // the command and argument in front.
    EXPECT_EQ(
        from_command<TessnetRelocalizationSeedRequest>(
            "tessnet_relocalization_seed", "request",
            parsed(R"({"connectionId":"c","request":{"x":1}})"))
            .error()
            .text,
        "invalid args `request` for command `tessnet_relocalization_seed`: missing field `y`");
}

TEST(RelocalizationResults, WriteTheCountersAsDecimalText) {
    expect_written(TessnetRelocalizationSeedResult{true, "", 0},
                   R"({"accepted":true,"message":"","seedId":"0"})");
    // The largest unsigned 64-bit value; a reader that keeps numbers as doubles would round it if
    // it were not text.
    expect_written(TessnetRelocalizationActivateMapResult{false, "no map", "/maps/a.pcd",
                                                          18446744073709551615u},
                   R"({"accepted":false,"message":"no map","activePath":"/maps/a.pcd",)"
                   R"("pointCount":"18446744073709551615"})");
    // The nanosecond stamp is beyond 2^53 and is written as text, while the millisecond time is
    // small enough to stay a number.
    const TessnetRelocalizationSnapshot snapshot{
        "active", "/maps/a.pcd", 1200, "", 3, true, 0.5, 1700000000123456789u, 1700000000123u};
    expect_written(snapshot,
                   R"({"state":"active","mapPath":"/maps/a.pcd","pointCount":"1200","detail":"",)"
                   R"("seedIdAccepted":"3","poseValid":true,"confidence":0.5,)"
                   R"("sourceStampNs":"1700000000123456789","receivedAtMs":1700000000123})");
    EXPECT_TRUE(vantor::record::to_value(snapshot).at("receivedAtMs").is_number_unsigned());
    // A connection without a report writes null in its place.
    expect_written(std::optional<TessnetRelocalizationSnapshot>{}, "null");
}

TEST(RelocalizationSnapshot, TrustsThePoseOnlyInTheStatesThatHaveOne) {
    // The report claims a valid pose throughout the table, so the state alone decides each case.
    RelocalizationReport report{"active", "/maps/a.pcd", 18446744073709551615u, "ok", 0, true, 1.0,
                                9};
    const struct {
        const char* state;
        bool pose_valid;
    } cases[] = {{"active", true},  {"degraded", true}, {"converging", false},
                 {"seeded", false}, {"Active", false},  {"lost-in-space", false}};
    for (const auto& c : cases) {
        report.state = c.state;
        const auto snapshot = relocalization_snapshot(report, 77);
        ASSERT_TRUE(snapshot) << c.state;
        EXPECT_EQ(snapshot->pose_valid, c.pose_valid) << c.state;
        EXPECT_EQ(snapshot->received_at_ms, 77u);
        EXPECT_EQ(snapshot->point_count, 18446744073709551615u);
    }
    report.state = "active";
    // The other half of the rule: an allowed state does not make a pose valid that the report
    // calls invalid.
    report.pose_valid = false;
    EXPECT_FALSE(relocalization_snapshot(report, 1)->pose_valid);
    for (double confidence :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        // A confidence that is not finite drops the whole report, even in the state "active".
        report.confidence = confidence;
        EXPECT_FALSE(relocalization_snapshot(report, 1));
    }
}

}  // namespace
}  // namespace tessnet_monitor::model::types::endpoint_business
