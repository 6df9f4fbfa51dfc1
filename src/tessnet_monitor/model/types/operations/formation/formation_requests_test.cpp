/*
 * Checks which JSON texts become formation requests, which are refused and with what words, and
 * which protocol number each formation type has. Accepted inputs go through read_both and are
 * compared with an expected record. Refused inputs stand in tables with their exact message,
 * checked by value_fault or, for body text, by body_fault_without_position. The body path has
 * tables of its own, since it puts the path before a fault and words some faults differently. The
 * last tests take a request out of command arguments and write a pose back to text.
 */
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::operations::formation {
namespace {

using Json = nlohmann::ordered_json;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::from_value;

using vantor::record::testing::expect_written;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// Needed by the command test alone: from_command takes its arguments as a JSON object, not as
// text.
Json json(std::string_view text) {
    return vantor::record::testing::parsed(text);
}

// The body path's fault without its position ("path: message"), or "accepted".
template <class T>
std::string body_fault_without_position(std::string_view text) {
    auto read = from_body<T>(text);
    // A body that reads without a fault has no error to ask for, so an unexpected success shows up
    // as a mismatch with the expected message.
    if (read) return "accepted";
    const std::string full = read.error().text();
    // rfind takes the last " at line ", so the same words quoted earlier in the message survive.
    // Without a position it returns npos, and substr then keeps the whole text.
    return full.substr(0, full.rfind(" at line "));
}

// Both pointers refer to string literals, which live as long as the program, so the tables own
// nothing. The message is the whole expected text, not a part of it.
struct FaultCase {
    const char* input;
    const char* message;
};

TEST(FormationSetRequest, AbsentKeysTakeTheirDefaults) {
    // The initializer follows the field order that the array form uses too. After the type and the
    // yaw flag come seven unset numbers, from spacing to move speed, and two empty lists.
    const TessnetFormationSetRequest minimal{
        "v", {}, TessnetFormationType::takeoff, false, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(
        read_both<TessnetFormationSetRequest>(R"({"vehicleKey":"v","formationType":"takeoff"})"),
        minimal);
    // Null is none for the optional keys.
    EXPECT_EQ(
        read_both<TessnetFormationSetRequest>(
            R"({"formationType":"takeoff","teamId":null,"spacingM":null,"moveSpeedMps":null,"vehicleKey":"v"})"),
        minimal);
    // Eleven elements: the lists are left out and empty; element 3 is given here.
    EXPECT_EQ(read_both<TessnetFormationSetRequest>(
                  R"(["v",null,"takeoff",false,null,null,null,null,null,null,null])"),
              minimal);

    // Each number differs from the others, so two swapped fields would show. 4294967295 is the
    // largest u32, and the blanks around team-a must survive because the text is not trimmed.
    const TessnetFormationSetRequest full{
        "v", " team-a ",          TessnetFormationType::leader, true, 2.5, 90.0, 3.0, 4.0, 5.0, 6.0,
        1.5, {0, 4294967295u, 7}, {true, false, true}};
    // Whole numbers such as 90 are accepted for floating point fields, and an unknown key is
    // skipped together with its nested value.
    EXPECT_EQ(
        read_both<TessnetFormationSetRequest>(
            R"({"vehicleKey":"v","teamId":" team-a ","formationType":"leader","alignYawWithTrajectory":true,)"
            R"("spacingM":2.5,"angleDeg":90,"sideLengthM":3,"radiusM":4,"xScaleM":5,"yScaleM":6,)"
            R"("moveSpeedMps":1.5,"agentSlots":[0,4294967295,7],"virtualLeaderSlots":[true,false,true],)"
            R"("unknown":{"a":[1,2]}})"),
        full);
    EXPECT_EQ(
        read_both<TessnetFormationSetRequest>(
            R"(["v"," team-a ","leader",true,2.5,90,3,4,5,6,1.5,[0,4294967295,7],[true,false,true]])"),
        full);
    // A formation type may also be an object with the variant as its single key and null as its
    // content. The next test refuses other content, such as {}, and a second key.
    EXPECT_EQ(read_both<TessnetFormationSetRequest>(
                  R"({"vehicleKey":"v","formationType":{"leader":null}})")
                  .formation_type,
              TessnetFormationType::leader);
}

// Values are not converted to fit: "2" is no number, 1 is no boolean, and StaticLine is not
// staticLine. A number of the right kind but out of range is an "invalid value" (-1, or
// 4294967296, one above the largest u32), while 1.5 is an "invalid type". Null is refused for the
// yaw flag and both lists, although leaving those keys out is fine. When several keys are missing,
// the first in field order is named: {"teamId":"t"} lacks two and reports vehicleKey.
TEST(FormationSetRequest, RefusesWhatDoesNotFit) {
    // Array faults give the index, counted from 0, of the first element that is absent and has no
    // default. With three elements given, index 3 takes its default and index 4 fails, hence
    // "length 4"; with two given, index 2 fails at once. With ten given, index 10 (moveSpeedMps)
    // is absent: an optional key may be left out of an object, but its element must be present, at
    // least as null. So eleven elements are the fewest accepted and thirteen the most.
    const FaultCase cases[] = {
        {R"({"vehicleKey":"v","formationType":"takeoff","alignYawWithTrajectory":null})",
         "invalid type: null, expected a boolean"},
        {R"({"vehicleKey":"v","formationType":"takeoff","agentSlots":null})",
         "invalid type: null, expected a sequence"},
        {R"({"vehicleKey":"v","formationType":"takeoff","virtualLeaderSlots":null})",
         "invalid type: null, expected a sequence"},
        {R"({"vehicleKey":"v"})", "missing field `formationType`"},
        {R"({"teamId":"t"})", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"v","formationType":"StaticLine"})",
         "unknown variant `StaticLine`, expected one of `takeoff`, `land`, `staticLine`, "
         "`staticPolygon`, `leader`, "
         "`dynamicPolygon`, `dynamicRing`, `dynamicLemniscate`"},
        {R"({"vehicleKey":"v","formationType":3})",
         "invalid type: integer `3`, expected string or map"},
        {R"({"vehicleKey":"v","formationType":{"takeoff":{}}})",
         "invalid type: map, expected unit"},
        {R"({"vehicleKey":"v","formationType":{"takeoff":null,"land":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"vehicleKey":"v","formationType":"land","agentSlots":[1,-1]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"vehicleKey":"v","formationType":"land","agentSlots":[4294967296]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"vehicleKey":"v","formationType":"land","agentSlots":[1.5]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"vehicleKey":"v","formationType":"land","virtualLeaderSlots":[true,1]})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"vehicleKey":"v","formationType":"land","spacingM":"2"})",
         "invalid type: string \"2\", expected f64"},
        {R"({"vehicleKey":"v","formationType":"land","teamId":7})",
         "invalid type: integer `7`, expected a string"},
        // The first element with neither value nor default: element 3 has one, element 4 not.
        {R"(["v",null,"takeoff"])",
         "invalid length 4, expected struct TessnetFormationSetRequest with 13 elements"},
        {R"(["v",null])",
         "invalid length 2, expected struct TessnetFormationSetRequest with 13 elements"},
        {R"(["v",null,"takeoff",false,null,null,null,null,null,null])",
         "invalid length 10, expected struct TessnetFormationSetRequest with 13 elements"},
        {R"(["v",null,"takeoff",false,null,null,null,null,null,null,null,[],[],1])",
         "invalid length 14, expected fewer elements in array"},
        {"\"v\"", "invalid type: string \"v\", expected struct TessnetFormationSetRequest"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a failure, and the input is printed because several
        // rows share nearly the same message.
        EXPECT_EQ(value_fault<TessnetFormationSetRequest>(c.input), c.message) << c.input;
    }
}

TEST(FormationSetRequest, BodyFaultsNameTheirPath) {
    // A fault in a value is preceded by its key and, in a list, by the index counted from 0: the
    // -3 in [1,2,-3] lies at agentSlots[2]. Faults of the outermost record itself, such as a
    // missing element, have no path. The duplicate key is tested here because a parsed JSON object
    // holds each key once, so only the text can show it. A wrong kind of formation type and a
    // fourteenth element are worded differently than on the value path.
    const FaultCase cases[] = {
        {R"({"vehicleKey":"v","formationType":"takeoff","alignYawWithTrajectory":null})",
         "alignYawWithTrajectory: invalid type: null, expected a boolean"},
        {R"({"vehicleKey":"v","formationType":"land","agentSlots":[1,2,-3]})",
         "agentSlots[2]: invalid value: integer `-3`, expected u32"},
        {R"({"vehicleKey":"v","formationType":3})", "formationType: expected value"},
        {R"({"vehicleKey":"v","formationType":"land","vehicleKey":"w"})",
         "duplicate field `vehicleKey`"},
        {R"(["v",null,"takeoff"])",
         "invalid length 4, expected struct TessnetFormationSetRequest with 13 elements"},
        {R"(["v",null,"takeoff",false,null,null,null,null,null,null,null,[],[],1])",
         "trailing characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_fault_without_position<TessnetFormationSetRequest>(c.input), c.message)
            << c.input;
    }
}

TEST(FormationType, CarriesTheProtocolNumbers) {
    // The numbers have gaps (1, 2, then 10 to 12 and 20 to 22), so they cannot be derived from a
    // type's position in the list; each pair is spelled out.
    const struct {
        const char* text;
        TessnetFormationType type;
        std::uint32_t number;
    } cases[] = {
        {"takeoff", TessnetFormationType::takeoff, 1},
        {"land", TessnetFormationType::land, 2},
        {"staticLine", TessnetFormationType::static_line, 10},
        {"staticPolygon", TessnetFormationType::static_polygon, 11},
        {"leader", TessnetFormationType::leader, 12},
        {"dynamicPolygon", TessnetFormationType::dynamic_polygon, 20},
        {"dynamicRing", TessnetFormationType::dynamic_ring, 21},
        {"dynamicLemniscate", TessnetFormationType::dynamic_lemniscate, 22},
    };
    for (const auto& c : cases) {
        // The name is spliced into the text unescaped, which works because these names hold
        // letters only.
        const std::string body =
            std::string(R"({"vehicleKey":"v","formationType":")") + c.text + "\"}";
        // Two steps are checked for each row: the text gives the type, and the type gives the
        // number. For "leader" that is TessnetFormationType::leader and then 12.
        EXPECT_EQ(read_both<TessnetFormationSetRequest>(body).formation_type, c.type) << c.text;
        EXPECT_EQ(protocol_formation_type(c.type), c.number) << c.text;
    }
}

// The position values differ, so a mixed-up axis would show. The last four are a quaternion with
// qw at the end, here 0, 0, 0, 1, which means no rotation.
constexpr TessnetFormationPose unit_pose{1.0, 2.0, 3.0, 0.0, 0.0, 0.0, 1.0};

// The tag "kind" stands among the variant's own keys, not around them. It may therefore come last,
// and everything before it has to be kept until the variant is known.
TEST(FormationLeaderTargetRequest, ReadsEitherTargetWhereverTheTagStands) {
    using Target = TessnetFormationLeaderTarget;
    const TessnetFormationLeaderTargetRequest fixed{
        "v", {}, Target{Target::FixedPose{0, "map", unit_pose}}};
    EXPECT_EQ(
        read_both<TessnetFormationLeaderTargetRequest>(
            R"({"vehicleKey":"v","target":{"kind":"fixedPose","sourceStampNs":0,"frameId":"map",)"
            R"("pose":{"xM":1,"yM":2,"zM":3,"qx":0,"qy":0,"qz":0,"qw":1}}})"),
        fixed);
    // The same record with its keys in another order: pose, frameId and sourceStampNs all come
    // before the tag that says how to read them.
    EXPECT_EQ(
        read_both<TessnetFormationLeaderTargetRequest>(
            R"({"target":{"pose":{"xM":1,"yM":2,"zM":3,"qx":0,"qy":0,"qz":0,"qw":1},"frameId":"map",)"
            R"("sourceStampNs":0,"kind":"fixedPose"},"vehicleKey":"v","teamId":null})"),
        fixed);
    // In array form the tag is the first element and the variant's fields follow in order; the
    // nested pose is given by position as well.
    EXPECT_EQ(read_both<TessnetFormationLeaderTargetRequest>(
                  R"(["v",null,["fixedPose",0,"map",[1,2,3,0,0,0,1]]])"),
              fixed);

    // 18446744073709551615 is the largest u64. It would not survive a detour through a double, so
    // equality here shows that the stamp is read as an integer.
    const TessnetFormationLeaderTargetRequest odom{
        "v", "t", Target{Target::OdomTopic{18446744073709551615u, "odom"}}};
    // frameId belongs to the other variant; for odomTopic it is just an unknown key and is
    // ignored.
    EXPECT_EQ(
        read_both<TessnetFormationLeaderTargetRequest>(
            R"({"vehicleKey":"v","teamId":"t","target":{"kind":"odomTopic",)"
            R"("sourceStampNs":18446744073709551615,"odomTopic":"odom","frameId":"ignored"}})"),
        odom);
    EXPECT_EQ(read_both<TessnetFormationLeaderTargetRequest>(
                  R"(["v","t",["odomTopic",18446744073709551615,"odom"]])"),
              odom);
}

TEST(FormationLeaderTargetRequest, RefusesWhatDoesNotFit) {
    // Lengths inside a variant do not count the tag: ["fixedPose",0,"map"] has three elements but
    // reports length 2, and ["odomTopic",0,"o",1] reports 3. An empty array has no tag at all, so
    // it reports the missing kind. In the outer array ["v"] fails at length 1, since teamId may be
    // left out as a key but not as an element. An object that lacks several variant fields names
    // the first: with only frameId given, that is sourceStampNs and not pose.
    const FaultCase cases[] = {
        {R"({"vehicleKey":"v","target":{"kind":0,"sourceStampNs":0,"odomTopic":"o"}})",
         "invalid type: integer `0`, expected variant identifier"},
        {R"({"vehicleKey":"v","target":{"kind":"FixedPose"}})",
         "unknown variant `FixedPose`, expected `fixedPose` or `odomTopic`"},
        {R"({"vehicleKey":"v","target":{"sourceStampNs":0,"odomTopic":"o"}})",
         "missing field `kind`"},
        {R"({"vehicleKey":"v","target":[]})", "missing field `kind`"},
        {R"({"vehicleKey":"v","target":{"kind":"fixedPose","frameId":"map"}})",
         "missing field `sourceStampNs`"},
        {R"({"vehicleKey":"v","target":{"kind":"fixedPose","sourceStampNs":0}})",
         "missing field `frameId`"},
        {R"({"vehicleKey":"v","target":{"kind":"odomTopic","sourceStampNs":0}})",
         "missing field `odomTopic`"},
        {R"({"vehicleKey":"v","target":{"kind":"odomTopic","sourceStampNs":1.5,"odomTopic":"o"}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"vehicleKey":"v","target":{"kind":"odomTopic","sourceStampNs":-1,"odomTopic":"o"}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"vehicleKey":"v","target":{"kind":"fixedPose","sourceStampNs":0,"frameId":"map",)"
         R"("pose":{"xM":1,"yM":2,"zM":3,"qx":0,"qy":0,"qz":0}}})",
         "missing field `qw`"},
        {R"({"vehicleKey":"v","target":["fixedPose",0,"map"]})",
         "invalid length 2, expected struct variant TessnetFormationLeaderTarget::FixedPose with 3 "
         "elements"},
        {R"({"vehicleKey":"v","target":["odomTopic",0]})",
         "invalid length 1, expected struct variant TessnetFormationLeaderTarget::OdomTopic with 2 "
         "elements"},
        {R"({"vehicleKey":"v","target":["odomTopic",0,"o",1]})",
         "invalid length 3, expected 2 elements in sequence"},
        // A pose nested in a variant is read from the union's buffer.
        {R"({"vehicleKey":"v","target":["fixedPose",0,"map",[1,2,3,0,0,0,1,9]]})",
         "invalid length 8, expected 7 elements in sequence"},
        {R"({"vehicleKey":"v","target":"odom"})",
         "invalid type: string \"odom\", expected internally tagged enum "
         "TessnetFormationLeaderTarget"},
        {R"({"vehicleKey":"v","target":null})",
         "invalid type: null, expected internally tagged enum TessnetFormationLeaderTarget"},
        {R"({"vehicleKey":"v"})", "missing field `target`"},
        {R"(["v",null])",
         "invalid length 2, expected struct TessnetFormationLeaderTargetRequest with 3 elements"},
        {R"(["v"])",
         "invalid length 1, expected struct TessnetFormationLeaderTargetRequest with 3 elements"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetFormationLeaderTargetRequest>(c.input), c.message) << c.input;
    }
}

TEST(FormationLeaderTargetRequest, BodyFaultsInTheVariantLieAtTheTarget) {
    // The variant's fields are read from the buffer after the target is scanned, so their faults
    // end at "target": the bad yM is not reported as target.pose.yM. The tag's value is checked
    // during the scan, so its faults do reach target.kind.
    const FaultCase cases[] = {
        {R"({"vehicleKey":"v","target":{"kind":"fixedPose","sourceStampNs":0,"frameId":"map",)"
         R"("pose":{"xM":1,"yM":"2","zM":3,"qx":0,"qy":0,"qz":0,"qw":1}}})",
         "target: invalid type: string \"2\", expected f64"},
        {R"({"vehicleKey":"v","target":{"kind":"odomTopic","sourceStampNs":0}})",
         "target: missing field `odomTopic`"},
        {R"({"vehicleKey":"v","target":{"kind":7}})",
         "target.kind: invalid type: integer `7`, expected variant identifier"},
        {R"({"vehicleKey":"v","target":{"kind":"fixed"}})",
         "target.kind: unknown variant `fixed`, expected `fixedPose` or `odomTopic`"},
        {R"({"vehicleKey":"v","target":{"kind":"odomTopic","kind":"odomTopic"}})",
         "target: duplicate field `kind`"},
        {R"({"vehicleKey":"v","target":{"odomTopic":"o"}})", "target: missing field `kind`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_fault_without_position<TessnetFormationLeaderTargetRequest>(c.input),
                  c.message)
            << c.input;
    }
    // A fault inside the variant surfaces once the whole target is scanned: past its brace.
    const std::string body =
        R"({"vehicleKey":"v","target":{"kind":"odomTopic","sourceStampNs":0}  })";
    auto read = from_body<TessnetFormationLeaderTargetRequest>(body);
    // Must stop the test here: without a fault there is no error whose column could be checked.
    ASSERT_FALSE(read);
    // The target's closing brace has index 64 in this body, so columns 64 to 66 are accepted: the
    // brace and its close neighbours. The two blanks put the outer brace at index 67, which keeps
    // a fault reported only at the end of the body out of the range.
    EXPECT_GE(read.error().column, body.find("}  }"));
    EXPECT_LE(read.error().column, body.find("}  }") + 2);
}

// An extra key is ignored, but an extra array element is refused, because an element has no name
// by which it could be skipped.
TEST(FormationStopRequest, ReadsTheVehicleKeyAlone) {
    EXPECT_EQ(read_both<TessnetFormationStopRequest>(R"({"vehicleKey":"v","teamId":"ignored"})"),
              TessnetFormationStopRequest{"v"});
    EXPECT_EQ(read_both<TessnetFormationStopRequest>(R"(["v"])"), TessnetFormationStopRequest{"v"});
    EXPECT_EQ(value_fault<TessnetFormationStopRequest>("[]"),
              "invalid length 0, expected struct TessnetFormationStopRequest with 1 element");
    EXPECT_EQ(value_fault<TessnetFormationStopRequest>(R"(["v","w"])"),
              "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(value_fault<TessnetFormationStopRequest>("{}"), "missing field `vehicleKey`");
}

TEST(FormationRequests, CommandArgumentsReadTheRequestKey) {
    Json payload = Json::object();
    // The fault lies inside the request, so the message names the command and the argument key and
    // then gives the reason, without the path to alignYawWithTrajectory.
    payload["request"] =
        json(R"({"vehicleKey":"v","formationType":"takeoff","alignYawWithTrajectory":null})");
    auto set =
        from_command<TessnetFormationSetRequest>("tessnet_formation_set", "request", payload);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text,
              "invalid args `request` for command `tessnet_formation_set`: invalid type: null, "
              "expected a boolean");

    // Assigning to the same key replaces the refused request, so the payload still holds just one.
    payload["request"] = json(R"({"vehicleKey":"v"})");
    auto stop = from_command<TessnetFormationStopRequest>("tessnet_formation_stop_dynamic",
                                                          "request", payload);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop.value().vehicle_key, "v");

    // With no "request" key there is nothing to read, and the reason names the missing argument
    // instead of a field of the record.
    auto absent = from_command<TessnetFormationLeaderTargetRequest>(
        "tessnet_formation_leader_target", "request", Json::object());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text,
              "invalid args `request` for command `tessnet_formation_leader_target`: "
              "command tessnet_formation_leader_target missing required key request");
}

TEST(FormationPose, ReadsAndWritesItsSevenKeys) {
    // Keys may come in any order, and yawRad, which is no key of a pose, is skipped.
    EXPECT_EQ(read_both<TessnetFormationPose>(
                  R"({"qw":1,"qz":0,"qy":0,"qx":0,"zM":3,"yM":2,"xM":1,"yawRad":5})"),
              unit_pose);
    EXPECT_EQ(value_fault<TessnetFormationPose>(R"({"xM":1,"yM":2,"zM":3,"qx":0,"qy":0,"qz":0})"),
              "missing field `qw`");
    // Six keys are missing; the first in field order is reported, whatever the input holds.
    EXPECT_EQ(value_fault<TessnetFormationPose>(R"({"qw":1})"), "missing field `xM`");
    EXPECT_EQ(value_fault<TessnetFormationPose>("[1,2,3,0,0,0]"),
              "invalid length 6, expected struct TessnetFormationPose with 7 elements");

    // JSON has no NaN, so qw is written as null. Whole values keep their ".0", which marks them as
    // floating point.
    const std::string text =
        R"({"xM":1.0,"yM":-2.5,"zM":3.0,"qx":0.0,"qy":0.0,"qz":0.7071067811865476,"qw":null})";
    // NaN is not equal to itself, so this pose can be checked by its text but not by comparing
    // records.
    const TessnetFormationPose pose{
        1.0, -2.5, 3.0, 0.0, 0.0, 0.7071067811865476, std::numeric_limits<double>::quiet_NaN()};
    expect_written(pose, text);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations::formation
