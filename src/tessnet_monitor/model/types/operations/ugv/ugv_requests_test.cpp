// The UGV motion requests on the argument, value and body paths.
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using vantor::record::BodyFault;
using vantor::record::from_body;
using vantor::record::from_command;
using MP = TessnetUgvMovePointTarget;
using VT = TessnetUgvVelocityTarget;

TEST(UgvRequests, ReadObjectAndArrayForms) {
    // Key order does not matter in the object form: yaw comes first here and vehicleKey last. The
    // absent frame id reads as nullopt.
    EXPECT_EQ(
        read_both<TessnetUgvMovePointRequest>(
            R"({"yaw":{"mode":"keep","valueRad":0},"target":{"kind":"local","xM":1,"yM":2},"vehicleKey":"v"})"),
        (TessnetUgvMovePointRequest{
            "v", {MP::Local{1.0, 2.0}}, {TessnetUgvYawMode::keep, 0.0}, std::nullopt}));
    // Nested records may be arrays as well. The tagged target puts its kind first and then its
    // fields. The empty frame id stays a present, empty string and is not turned into nullopt, so
    // code using the request must handle both.
    EXPECT_EQ(read_both<TessnetUgvMovePointRequest>(R"(["v",["body",1,2],["set",1.57],""])"),
              (TessnetUgvMovePointRequest{
                  "v", {MP::Body{1.0, 2.0}}, {TessnetUgvYawMode::set, 1.57}, ""}));
    // Covers a mode given as a one-key map with null content, together with an explicit null for
    // the optional frame id.
    EXPECT_EQ(
        read_both<TessnetUgvMovePointRequest>(
            R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":{"set":null},"valueRad":1},)"
            R"("expectedControllerFrameId":null})")
            .yaw,
        (TessnetUgvYawTarget{TessnetUgvYawMode::set, 1.0}));
    // Both integers are the largest their types hold, 2^32-1 and 2^64-1. A double cannot hold the
    // second exactly, so this would fail if the reader passed integers through floating point.
    EXPECT_EQ(read_both<TessnetUgvVelocityRequest>(
                  R"({"vehicleKey":"v","target":["local",0.5,0,1],"leaseMs":4294967295,)"
                  R"("correlationId":18446744073709551615,"expectedControllerFrameId":"odom"})"),
              (TessnetUgvVelocityRequest{
                  "v", {VT::Local{0.5, 0.0, 1.0}}, 4294967295u, 18446744073709551615u, "odom"}));
    // The array form has no way to leave out an optional field, so both are given as null.
    EXPECT_EQ(read_both<TessnetUgvVelocityRequest>(R"(["v",["body",0,0,0],250,null,null])"),
              (TessnetUgvVelocityRequest{
                  "v", {VT::Body{0.0, 0.0, 0.0}}, 250, std::nullopt, std::nullopt}));
    // Unknown keys are skipped, and key matching is case-sensitive: VehicleKey is just another
    // unknown key, neither a duplicate of vehicleKey nor a replacement for its value.
    EXPECT_EQ(read_both<TessnetUgvHoldRequest>(R"({"vehicleKey":"v","target":1,"VehicleKey":"w"})")
                  .vehicle_key,
              "v");
    // A record with one field still takes the array form, with one element.
    EXPECT_EQ(read_both<TessnetUgvHoldRequest>(R"(["v"])").vehicle_key, "v");
    EXPECT_EQ(read_both<TessnetUgvNavGoalRequest>(R"(["v",1,2,0.5,null])"),
              (TessnetUgvNavGoalRequest{"v", 1.0, 2.0, 0.5, std::nullopt}));
    // In the object form an optional key may be left out; the same request as an array needs a
    // third element.
    EXPECT_EQ(
        read_both<TessnetCancelUgvActionRequest>(R"({"vehicleKey":"v","actionKind":"velocity"})"),
        (TessnetCancelUgvActionRequest{"v", TessnetUgvActionKind::velocity, std::nullopt}));
    EXPECT_EQ(read_both<TessnetCancelUgvActionRequest>(R"(["v",{"movePoint":null},9])"),
              (TessnetCancelUgvActionRequest{"v", TessnetUgvActionKind::move_point, 9}));
}

// Runs each bad input through the value reader and the body reader and expects the same message
// from both. Inputs whose texts differ between the two are tested separately below.
TEST(UgvRequests, FaultsOfTheValueAndBodyPaths) {
    // These names select the record type in the loop below; they are not passed to the readers.
    const char* move_point = "TessnetUgvMovePointRequest";
    const char* velocity = "TessnetUgvVelocityRequest";
    const char* hold = "TessnetUgvHoldRequest";
    const char* nav_goal = "TessnetUgvNavGoalRequest";
    const char* cancel = "TessnetCancelUgvActionRequest";
    // Missing fields are named in declared order: a request with just yaw lacks vehicleKey and
    // target, and reports vehicleKey. A bad value is reported ahead of missing fields, as with the
    // null vehicleKey. For leaseMs, -1 and 4294967296 have the right type but lie outside u32,
    // giving "invalid value", while 1.5 and null give "invalid type". Arrays must be full length
    // even when the absent tail is optional. A variant map's content must be null here, so
    // {"set":{}} fails.
    const struct {
        const char* record;
        const char* input;
        const char* message;
    } cases[] = {
        {move_point, R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":"keep"}})",
         "missing field `valueRad`"},
        {move_point, R"({"vehicleKey":"v","target":["local",1,2],"yaw":null})",
         "invalid type: null, expected struct TessnetUgvYawTarget"},
        {move_point, R"({"vehicleKey":"v","target":["local",1,2]})", "missing field `yaw`"},
        {move_point, R"({"yaw":["keep",0]})", "missing field `vehicleKey`"},
        {move_point, R"({"VehicleKey":"v","target":["local",1,2],"yaw":["keep",0]})",
         "missing field `vehicleKey`"},
        {move_point, R"({"vehicleKey":null})", "invalid type: null, expected a string"},
        {move_point,
         R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":"Keep","valueRad":0}})",
         "unknown variant `Keep`, expected `keep` or `set`"},
        {move_point,
         R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":{"set":{}},"valueRad":0}})",
         "invalid type: map, expected unit"},
        {move_point, R"(["v",["local",1,2],["keep",0]])",
         "invalid length 3, expected struct TessnetUgvMovePointRequest with 4 elements"},
        {move_point, R"({"vehicleKey":"v","target":["local",1,2],"yaw":["keep"]})",
         "invalid length 1, expected struct TessnetUgvYawTarget with 2 elements"},
        {velocity, R"({"vehicleKey":"v","target":["local",0,0,0],"leaseMs":-1})",
         "invalid value: integer `-1`, expected u32"},
        {velocity, R"({"vehicleKey":"v","target":["local",0,0,0],"leaseMs":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {velocity, R"({"vehicleKey":"v","target":["local",0,0,0],"leaseMs":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {velocity, R"({"vehicleKey":"v","target":["local",0,0,0],"leaseMs":null})",
         "invalid type: null, expected u32"},
        {velocity, R"({"vehicleKey":"v","target":["local",0,0,0],"leaseMs":1,"correlationId":-1})",
         "invalid value: integer `-1`, expected u64"},
        {velocity, R"(["v",["local",0,0,0],1,null])",
         "invalid length 4, expected struct TessnetUgvVelocityRequest with 5 elements"},
        {hold, "{}", "missing field `vehicleKey`"},
        {hold, "[]", "invalid length 0, expected struct TessnetUgvHoldRequest with 1 element"},
        {hold, "null", "invalid type: null, expected struct TessnetUgvHoldRequest"},
        {nav_goal, R"(["v",1,2,0.5])",
         "invalid length 4, expected struct TessnetUgvNavGoalRequest with 5 elements"},
        {nav_goal, R"({"vehicleKey":"v","xM":1,"yM":2,"yawRad":null})",
         "invalid type: null, expected f64"},
        {cancel, R"({"vehicleKey":"v","actionKind":"hold"})",
         "unknown variant `hold`, expected `movePoint` or `velocity`"},
        {cancel, R"({"vehicleKey":"v","actionKind":"navGoal"})",
         "unknown variant `navGoal`, expected `movePoint` or `velocity`"},
        {cancel, R"({"vehicleKey":"v"})", "missing field `actionKind`"},
        {cancel, R"(["v","velocity"])",
         "invalid length 2, expected struct TessnetCancelUgvActionRequest with 3 elements"},
    };
    for (const auto& c : cases) {
        // As a string_view, the comparisons below look at characters; comparing the raw pointers
        // would compare addresses.
        const std::string_view record = c.record;
        std::string by_value, by_body;
        // The record type is a template argument and cannot be chosen from a run-time name, so
        // each type has its own branch.
        if (record == move_point) {
            by_value = value_fault<TessnetUgvMovePointRequest>(c.input);
            by_body = body_message<TessnetUgvMovePointRequest>(c.input);
        } else if (record == velocity) {
            by_value = value_fault<TessnetUgvVelocityRequest>(c.input);
            by_body = body_message<TessnetUgvVelocityRequest>(c.input);
        } else if (record == hold) {
            by_value = value_fault<TessnetUgvHoldRequest>(c.input);
            by_body = body_message<TessnetUgvHoldRequest>(c.input);
        } else if (record == nav_goal) {
            by_value = value_fault<TessnetUgvNavGoalRequest>(c.input);
            by_body = body_message<TessnetUgvNavGoalRequest>(c.input);
        } else {
            // Any name not matched above ends up here, so a further record type needs its own
            // branch before this one.
            by_value = value_fault<TessnetCancelUgvActionRequest>(c.input);
            by_body = body_message<TessnetCancelUgvActionRequest>(c.input);
        }
        // The input is printed on failure because the loop gives no other sign of which case
        // failed.
        EXPECT_EQ(by_value, c.message) << c.input;
        EXPECT_EQ(by_body, c.message) << c.input;
    }

    // Only a body can repeat a key.
    EXPECT_EQ(body_fault<TessnetUgvNavGoalRequest>(R"({"vehicleKey":"v","xM":1,"xM":2})"),
              "duplicate field `xM` at line 1 column 29");
    // The fault above is raised at the repeat itself: column 29 is the closing quote of the second
    // xM, and the missing yM is not reported. With each key given once, the request reads
    // normally.
    EXPECT_EQ(
        read_both<TessnetUgvNavGoalRequest>(R"({"vehicleKey":"v","xM":1,"yM":2,"yawRad":3})").x_m,
        1.0);
}

// In a body, a fault inside yaw carries the path to the field and the position in the text, which
// shows that the nested record is read straight from the text.
TEST(UgvRequests, TheYawTargetIsReadInPlaceInABody) {
    // Column 76 is the closing quote of the string "0", 62 is the brace that closes yaw, where the
    // missing field becomes certain, and 56 is the 1 given as the mode. A missing field has the
    // path of its record, yaw, and not its own name.
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":"keep","valueRad":"0"}})",
         "yaw.valueRad: invalid type: string \"0\", expected f64 at line 1 column 76"},
        {R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":"keep"}})",
         "yaw: missing field `valueRad` at line 1 column 62"},
        {R"({"vehicleKey":"v","target":["local",1,2],"yaw":{"mode":1,"valueRad":0}})",
         "yaw.mode: expected value at line 1 column 56"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_fault<TessnetUgvMovePointRequest>(c.body), c.text) << c.body;

    // An over-long yaw array: each path has its own text.
    const char* long_yaw = R"({"vehicleKey":"v","target":["local",1,2],"yaw":["set",1.57,0]})";
    // The value reader knows the whole array, so it can report its actual length, 3.
    EXPECT_EQ(value_fault<TessnetUgvMovePointRequest>(long_yaw),
              "invalid length 3, expected fewer elements in array");
    // The body reader stops at the first element beyond the two it expects, so it reports a syntax
    // fault and no length. Column 60 is that extra 0.
    auto body = from_body<TessnetUgvMovePointRequest>(long_yaw);
    // An assertion and not an expectation, because error() is used next and needs a failed read.
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().fault, BodyFault::syntax);
    EXPECT_EQ(body.error().message, "trailing characters");
    EXPECT_EQ(body.error().column, 60u);
    // The same yaw array inside a command gives a third text, which names the expected count, 2.
    EXPECT_EQ(value_fault<TessnetMonitorCommand>(
                  R"({"kind":"ugvMovePoint","target":["local",1,2],"yaw":["set",1.57,0]})"),
              "invalid length 3, expected 2 elements in sequence");
}

// The argument reader takes the command name, the argument key and the parsed arguments, and puts
// both names in front of the fault. A null request is present but of the wrong type, so the
// record's own message follows the prefix.
TEST(UgvRequests, ArgumentReaderWrapsTheFault) {
    EXPECT_EQ(from_command<TessnetUgvMovePointRequest>("ugv_move_point", "request",
                                                       parsed(R"({"request":null})"))
                  .error()
                  .text,
              "invalid args `request` for command `ugv_move_point`: "
              "invalid type: null, expected struct TessnetUgvMovePointRequest");
    // With no request key at all the prefix is the same, but the rest names the missing key
    // instead of a type fault.
    EXPECT_EQ(from_command<TessnetUgvHoldRequest>("ugv_hold", "request", parsed("{}")).error().text,
              "invalid args `request` for command `ugv_hold`: command ugv_hold missing required "
              "key request");
    // A successful read: the null correlationId becomes nullopt and is not a fault at this stage.
    auto read = from_command<TessnetCancelUgvActionRequest>(
        "cancel_ugv_action", "request",
        parsed(R"({"request":{"vehicleKey":"v","actionKind":"movePoint","correlationId":null}})"));
    // Stops the test before value() is used on a failed read, and prints the fault text.
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read.value(),
              (TessnetCancelUgvActionRequest{"v", TessnetUgvActionKind::move_point, std::nullopt}));
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
