/*
 * Pins the JSON contract of the team requests, results and identity snapshot. Requests are read
 * from a body, a parsed value or a command argument, in object form with named keys or in array
 * form by position, and must give equal structs or an exact error text. Results go the other way,
 * through expect_written, against literal text with a fixed key order. A renamed, added or
 * reordered field therefore shows up here.
 */
#include "tessnet_monitor/model/types/team/team.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::team {
namespace {

using Json = nlohmann::ordered_json;
using operations::formation::TessnetFormationPose;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::from_value;

using vantor::record::testing::expect_written;
using vantor::record::testing::read_both;

Json json(std::string_view text) {
    return vantor::record::testing::parsed(text);
}

// The key lists are part of the error text and follow the order of the array form, so a changed
// request field has to be changed here as well.
constexpr std::string_view goal_keys =
    "expected one of `vehicleKey`, `teamId`, `frameId`, `sourceStampNs`, `pose`";
constexpr std::string_view demo_keys = "expected one of `vehicleKey`, `teamId`, `demoId`";

// The stamp is the largest unsigned 64-bit value, which a detour through a double could not keep
// exactly.
const TessnetTeamGoalRequest goal{"v", "team-a", "map", 18446744073709551615u,
                                  TessnetFormationPose{1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 1.0}};

TEST(TeamGoalRequest, ReadsBothFormsWhileThePoseSkipsUnknownKeys) {
    // The pose skips its unknown key "extra", whereas an unknown key of the goal itself is
    // refused, as the fault cases show. Whole numbers in the text are accepted for the pose's
    // floating point fields.
    EXPECT_EQ(
        read_both<TessnetTeamGoalRequest>(
            R"({"vehicleKey":"v","teamId":"team-a","frameId":"map","sourceStampNs":18446744073709551615,)"
            R"("pose":{"xM":1,"yM":2,"zM":3,"qx":0,"qy":0,"qz":0,"qw":1,"extra":[1]}})"),
        goal);
    // In array form the nested pose is given by position too, as seven numbers.
    EXPECT_EQ(read_both<TessnetTeamGoalRequest>(
                  R"(["v","team-a","map",18446744073709551615,[1,2,3,0,0,0,1]])"),
              goal);
}

TEST(TeamGoalRequest, BodyFaults) {
    // Expected texts stop before the column number, or before the column part, so the exact
    // position is left unpinned.
    const struct {
        const char* input;
        std::string text_start;
    } cases[] = {
        {R"({"vehicleKey":"v","teamId":"t","extra":{"deep":[1,2]},"frameId":"map"})",
         "unknown field `extra`, " + std::string(goal_keys) + " at line 1 column "},
        {R"({"vehicleKey":"v","teamId":"t","teamId":"u"})",
         "duplicate field `teamId` at line 1 column "},
        {R"({"vehicleKey":"v","teamId":"t","frameId":"map","sourceStampNs":1.5})",
         "sourceStampNs: invalid type: floating point `1.5`, expected u64 at line 1 column "},
        {R"({"vehicleKey":"v","teamId":"t","frameId":"map","sourceStampNs":-1})",
         "sourceStampNs: invalid value: integer `-1`, expected u64 at line 1 column "},
        {R"({"vehicleKey":"v","teamId":"t","frameId":"map","sourceStampNs":0,"pose":{"xM":1}})",
         "pose: missing field `yM` at line 1 column "},
        {R"({"vehicleKey":"v","teamId":"t","frameId":"map","sourceStampNs":0})",
         "missing field `pose` at line 1"},
        {R"({"frameId":"map"})", "missing field `vehicleKey` at line 1"},
    };
    for (const auto& c : cases) {
        auto read = from_body<TessnetTeamGoalRequest>(c.input);
        ASSERT_FALSE(read) << c.input;
        // The inputs are well-formed JSON with wrong content, so the error must not be classed as
        // a syntax error.
        EXPECT_FALSE(read.error().is_syntax()) << c.input;
        // A search backwards from position 0 can match only at the start, which makes this a
        // prefix check.
        EXPECT_EQ(read.error().text().rfind(c.text_start, 0), 0u) << read.error().text();
    }
}

TEST(TeamRequests, RefuseUnknownKeysOnEveryPath) {
    // The unknown key stops the read before its value is looked at, even a malformed one.
    auto body = from_body<TessnetTeamDemoStartRequest>(R"({"vehicleKey":"v","demo":[[[)");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message.rfind("unknown field `demo`, " + std::string(demo_keys), 0), 0u)
        << body.error().message;

    // Key names are case-sensitive: "Pose" does not stand for "pose". An already parsed value has
    // no line or column, so the whole message can be compared.
    auto value = from_value<TessnetTeamGoalRequest>(json(R"({"vehicleKey":"v","Pose":{}})"));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "unknown field `Pose`, " + std::string(goal_keys));

    Json payload = Json::object();
    // The three required keys are present, so the refusal comes from "note" alone, even though its
    // value is null.
    payload["request"] = json(R"({"vehicleKey":"v","teamId":"t","demoId":"d","note":null})");
    // The command and argument names given here are repeated in the error text.
    auto argument = from_command<TessnetTeamDemoStartRequest>(
        "tessnet_monitor_request_team_demo_start", "request", payload);
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error().text,
              "invalid args `request` for command `tessnet_monitor_request_team_demo_start`: "
              "unknown field `note`, " +
                  std::string(demo_keys));
}

TEST(TeamDemoStartRequest, ReadsItsThreeTexts) {
    const TessnetTeamDemoStartRequest expected{"v", "team-a", "orbit"};
    // The keys come in reverse order, since object form goes by name and not by position.
    EXPECT_EQ(read_both<TessnetTeamDemoStartRequest>(
                  R"({"demoId":"orbit","teamId":"team-a","vehicleKey":"v"})"),
              expected);
    EXPECT_EQ(read_both<TessnetTeamDemoStartRequest>(R"(["v","team-a","orbit"])"), expected);
    EXPECT_EQ(from_value<TessnetTeamDemoStartRequest>(json(R"({"vehicleKey":"v","teamId":"t"})"))
                  .error()
                  .message,
              "missing field `demoId`");
    // A short array is reported by its length, whereas a short object names the missing key.
    EXPECT_EQ(from_value<TessnetTeamDemoStartRequest>(json(R"(["v","t"])")).error().message,
              "invalid length 2, expected struct TessnetTeamDemoStartRequest with 3 elements");
    // A null does not pass for a missing key or an empty text; it is a type error.
    EXPECT_EQ(from_value<TessnetTeamDemoStartRequest>(
                  json(R"({"vehicleKey":"v","teamId":null,"demoId":"d"})"))
                  .error()
                  .message,
              "invalid type: null, expected a string");
}

TEST(TeamResults, WriteEveryKeyInOrder) {
    // The initializers are positional, so they have to follow the member order of the struct.
    const TessnetTeamGoalResult goal_result{true, "goal accepted", "conn-1::uav-7", "conn-1",
                                            "42", "team-a",        "alpha7"};
    const std::string goal_text =
        R"({"success":true,"message":"goal accepted","vehicleKey":"conn-1::uav-7","connectionId":"conn-1",)"
        R"("sessionId":"42","teamId":"team-a","plannerAgentId":"alpha7"})";
    expect_written(goal_result, goal_text);

    // Empty texts are written as "" with their keys kept, and the largest unsigned 32-bit id must
    // not turn negative.
    const TessnetTeamDemoStartResult demo{false, "",      "k",       "c",        "",
                                          "t",   "orbit", "charlie", 4294967295u};
    const std::string demo_text =
        R"({"success":false,"message":"","vehicleKey":"k","connectionId":"c","sessionId":"","teamId":"t",)"
        R"("demoId":"orbit","targetAgentName":"charlie","targetAgentId":4294967295})";
    expect_written(demo, demo_text);
}

TEST(TeamIdentitySnapshot, WritesNullWhenNone) {
    // An empty optional becomes a bare null, while a default snapshot inside one is written with
    // its full set of keys.
    EXPECT_EQ(vantor::record::to_text(std::optional<TessnetTeamIdentitySnapshot>{}), "null");
    const std::optional<TessnetTeamIdentitySnapshot> bare = TessnetTeamIdentitySnapshot{};
    const std::string text =
        R"({"teamId":"","state":"","swarmId":"","members":[],"role":"unknown","plannerAgentId":null,"valid":false})";
    expect_written(bare, text);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::team
