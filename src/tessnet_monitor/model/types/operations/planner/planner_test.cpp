/*
 * Pins the JSON contract of the planner records: which inputs read as a set-home request, how
 * refusals are worded, and the exact text written for a result. One request type goes through
 * three entries whose faults carry different context. from_value gives a bare message, from_body
 * adds the path and the line and column, and from_command names the argument and the command.
 * Because wording and order are compared literally, renaming or reordering a field in the record's
 * description changes what these tests expect.
 */
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::from_value;

using vantor::record::testing::expect_written;
using vantor::record::testing::read_both;
using Json = nlohmann::ordered_json;

// from_value and from_command take parsed JSON rather than text, so their inputs pass through here
// first.
Json json(std::string_view text) {
    return vantor::record::testing::parsed(text);
}

TEST(PlannerSetHomeRequest, ReadsBothFormsAndTakesIntegersAsFloats) {
    // Integers in the texts must equal these doubles: 1 reads as 1.0, so a sender need not write a
    // decimal point.
    const TessnetPlannerSetHomeRequest expected{"a", {1.0, 2.0, 0.0}, "map"};
    EXPECT_EQ(read_both<TessnetPlannerSetHomeRequest>(
                  R"({"vehicleKey": "a", "homeM": {"x": 1, "y": 2, "z": 0}, "frameId": "map"})"),
              expected);
    // In array form the position stands for the key, in the order the description lists the
    // fields. Reordering them there would change what this text means.
    EXPECT_EQ(read_both<TessnetPlannerSetHomeRequest>(R"(["a", [1, 2, 0], "map"])"), expected);
    // The forms may mix: an object with its keys reversed holds its point as an array, and 0e0
    // reads as 0.0.
    EXPECT_EQ(read_both<TessnetPlannerSetHomeRequest>(
                  R"({"frameId":"map","homeM":[1,2.0,0e0],"vehicleKey":"a"})"),
              expected);
    // Unknown keys are skipped in the request and in its point, whatever they hold.
    EXPECT_EQ(
        read_both<TessnetPlannerSetHomeRequest>(
            R"({"vehicleKey":"a","yawRad":[{}],"homeM":{"x":1,"yawRad":1.5,"y":2,"z":0},"frameId":"map"})"),
        expected);
    // Any text is read; the operation refuses a frame that is not the controller's.
    EXPECT_EQ(read_both<TessnetPlannerSetHomeRequest>(
                  R"({"vehicleKey":"a","homeM":{"x":-1.5e3,"y":0.25,"z":7},"frameId":""})"),
              (TessnetPlannerSetHomeRequest{"a", {-1500.0, 0.25, 7.0}, ""}));
}

TEST(PlannerSetHomeRequest, RefusesWhatDoesNotFit) {
    // The second row lacks both vehicleKey and frameId, and the fault names the one that comes
    // first in field order. Number fields take neither "1" nor null, and the struct's default of
    // 0.0 does not stand in for a missing z.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"vehicleKey":"a","frameId":"map"})", "missing field `homeM`"},
        {R"({"homeM":{"x":1,"y":2,"z":0}})", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"a","homeM":{"x":1,"y":2},"frameId":"map"})", "missing field `z`"},
        {R"({"vehicleKey":"a","homeM":null,"frameId":"map"})",
         "invalid type: null, expected struct TessnetPlannerHomePoint"},
        {R"({"vehicleKey":"a","homeM":3,"frameId":"map"})",
         "invalid type: integer `3`, expected struct TessnetPlannerHomePoint"},
        {R"({"vehicleKey":"a","homeM":"home","frameId":"map"})",
         "invalid type: string \"home\", expected struct TessnetPlannerHomePoint"},
        {R"({"vehicleKey":"a","homeM":[1,2],"frameId":"map"})",
         "invalid length 2, expected struct TessnetPlannerHomePoint with 3 elements"},
        {R"({"vehicleKey":"a","homeM":{"x":"1","y":2,"z":0},"frameId":"map"})",
         "invalid type: string \"1\", expected f64"},
        {R"({"vehicleKey":"a","homeM":{"x":1,"y":null,"z":0},"frameId":"map"})",
         "invalid type: null, expected f64"},
        {R"({"vehicleKey":null,"homeM":{"x":1,"y":2,"z":0},"frameId":"map"})",
         "invalid type: null, expected a string"},
        {R"({"vehicleKey":"a","homeM":{"x":1,"y":2,"z":0},"frameId":5})",
         "invalid type: integer `5`, expected a string"},
        {R"(["a",[1,2,0]])",
         "invalid length 2, expected struct TessnetPlannerSetHomeRequest with 3 elements"},
        {R"(["a",[1,2,0],"map",1])", "invalid length 4, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct TessnetPlannerSetHomeRequest"},
        {"true", "invalid type: boolean `true`, expected struct TessnetPlannerSetHomeRequest"},
    };
    for (const auto& c : cases) {
        auto read = from_value<TessnetPlannerSetHomeRequest>(json(c.input));
        // A successful read has no error to compare, so the assertion ends the test here and skips
        // the later rows. A wrong message below fails its own row and lets the loop go on.
        ASSERT_FALSE(read) << c.input;
        EXPECT_EQ(read.error().message, c.message) << c.input;
    }
}

TEST(PlannerSetHomeRequest, BodyFaultsNameTheirPath) {
    const struct {
        const char* input;
        const char* path;
        const char* message_start;
    } cases[] = {
        {R"({"vehicleKey":"a","homeM":{"x":1,"y":2},"frameId":"map"})", "homeM",
         "missing field `z` at line 1"},
        {R"({"vehicleKey":"a","homeM":{"x":1,"y":true,"z":0},"frameId":"map"})", "homeM.y",
         "invalid type: boolean `true`, expected f64 at line 1"},
        {R"({"vehicleKey":"a","frameId":"map","homeM":{"x":1,"y":2,"z":0},"frameId":"odom"})", ".",
         "duplicate field `frameId` at line 1"},
        {R"({"vehicleKey":"a","homeM":[1,2,0,4],"frameId":"map"})", "homeM",
         "trailing characters at line 1"},
        {"{\"vehicleKey\":\"a\",\n\"homeM\":{\"x\":1,\"y\":2,\"z\":0}\n", ".",
         "EOF while parsing an object at line 3"},
    };
    for (const auto& c : cases) {
        auto read = from_body<TessnetPlannerSetHomeRequest>(c.input);
        ASSERT_FALSE(read) << c.input;
        EXPECT_EQ(read.error().path_text(), c.path) << c.input;
        // rfind from position 0 can match at the start alone, so a result of 0 means the message
        // begins with the expected text. The column that follows is left open.
        EXPECT_EQ(read.error().positioned_message().rfind(c.message_start, 0), 0u)
            << read.error().text();
    }
    // One fault is checked in full, with its column. A missing field is noticed when the object
    // closes, and the brace that closes homeM is character 39 of this text.
    auto read = from_body<TessnetPlannerSetHomeRequest>(
        R"({"vehicleKey":"a","homeM":{"x":1,"y":2},"frameId":"m"})");
    ASSERT_FALSE(read);
    // The text is well-formed JSON that does not fit the record, so it counts as a data fault and
    // not as a syntax fault.
    EXPECT_FALSE(read.error().is_syntax());
    EXPECT_EQ(read.error().text(), "homeM: missing field `z` at line 1 column 39");
}

TEST(PlannerSetHomeRequest, CommandArgumentIsTheRequestKey) {
    // A command's payload is an object, and the argument sits under the key given as the second
    // parameter.
    Json payload = Json::object();
    payload["request"] = json(R"({"vehicleKey":"a","homeM":{"x":1,"y":2,"z":3},"frameId":"map"})");
    auto read =
        from_command<TessnetPlannerSetHomeRequest>("tessnet_planner_set_home", "request", payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), (TessnetPlannerSetHomeRequest{"a", {1.0, 2.0, 3.0}, "map"}));

    // Assigning to the same key replaces the earlier argument, so the next read sees the point
    // without z.
    payload["request"] = json(R"({"vehicleKey":"a","homeM":{"x":1,"y":2},"frameId":"map"})");
    auto missing_z =
        from_command<TessnetPlannerSetHomeRequest>("tessnet_planner_set_home", "request", payload);
    ASSERT_FALSE(missing_z);
    // The command form gives neither path nor position: the message says z is missing but not that
    // homeM lacks it.
    EXPECT_EQ(missing_z.error().text,
              "invalid args `request` for command `tessnet_planner_set_home`: missing field `z`");

    // With no such key at all, the fault names the command twice, once in the common prefix and
    // once in the reason.
    auto absent = from_command<TessnetPlannerSetHomeRequest>("tessnet_planner_set_home", "request",
                                                             Json::object());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text,
              "invalid args `request` for command `tessnet_planner_set_home`: "
              "command tessnet_planner_set_home missing required key request");
}

TEST(PlannerOperationResult, WritesBothKeysInOrder) {
    // The last row covers escaping. The C++ literal holds real quotes, a tab and one backslash,
    // while the raw string expects each of them as a two-character JSON escape. An empty message
    // is still written, as "".
    const struct {
        TessnetPlannerOperationResult result;
        const char* text;
    } cases[] = {
        {{true, ""}, R"({"accepted":true,"message":""})"},
        {{true, "UGV planning cancellation requested"},
         R"({"accepted":true,"message":"UGV planning cancellation requested"})"},
        {{false, "frame \"odom\"\tis not\\the controller frame"},
         R"({"accepted":false,"message":"frame \"odom\"\tis not\\the controller frame"})"},
    };
    for (const auto& c : cases) {
        expect_written(c.result, c.text);
    }
    // append_text adds to the string it is given, so what the caller has already put there must
    // survive.
    std::string out = "prefix:";
    vantor::record::append_text(out, TessnetPlannerOperationResult{false, "no"});
    EXPECT_EQ(out, R"(prefix:{"accepted":false,"message":"no"})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
