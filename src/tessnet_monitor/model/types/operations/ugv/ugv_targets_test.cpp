// The UGV targets inside the motion requests (argument, value and body paths) and inside
// the commands (from the command's buffer).
#include "tessnet_monitor/model/types/operations/ugv/ugv_targets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessnet_monitor/model/types/operations/commands/command_test_support.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using namespace testing;
using C = TessnetMonitorCommand;
using MP = TessnetUgvMovePointTarget;
using VT = TessnetUgvVelocityTarget;

// The target is pasted in as raw JSON, so a caller can pass an object, an array, a bare string or
// null, and a string target must bring its own quotes. The yaw around it is fixed and valid, which
// leaves the target as the one possible source of a fault.
std::string move_point_request(std::string_view target) {
    return std::string(R"({"vehicleKey":"v","target":)") + std::string(target) +
           R"(,"yaw":["keep",0]})";
}
// Built like the move-point request, with a fixed valid lease in place of the yaw.
std::string velocity_request(std::string_view target) {
    return std::string(R"({"vehicleKey":"v","target":)") + std::string(target) +
           R"(,"leaseMs":500})";
}
// The command has no vehicle key and carries a "kind" of its own. The target's "kind" sits one
// level down, so the two tags do not clash.
std::string move_point_command(std::string_view target) {
    return std::string(R"({"kind":"ugvMovePoint","target":)") + std::string(target) +
           R"(,"yaw":["keep",0]})";
}
// The same target text can go through this and velocity_request, which lets one table row check
// both the request and the command.
std::string velocity_command(std::string_view target) {
    return std::string(R"({"kind":"ugvVelocity","target":)") + std::string(target) +
           R"(,"leaseMs":500})";
}

// Each row is read through the request and through the command and must give the same target. The
// rows cover the tag before and after the other keys, and the array form, where the first element
// is the tag and the rest are the fields in order: ["body",0.5,0] gives Body{0.5, 0.0}. The
// unknown "zM" is ignored.
TEST(UgvTargets, ReadOnEveryPath) {
    const struct {
        const char* target;
        MP expected;
    } points[] = {
        {R"({"kind":"local","xM":2,"yM":-1.5})", {MP::Local{2.0, -1.5}}},
        {R"({"xM":2,"yM":-1.5,"kind":"local"})", {MP::Local{2.0, -1.5}}},
        {R"(["body",0.5,0])", {MP::Body{0.5, 0.0}}},
        {R"({"kind":"body","xM":1,"yM":1,"zM":9})", {MP::Body{1.0, 1.0}}},
    };
    // The target text is streamed into each expectation, because a failure inside the loop would
    // not otherwise tell which row it came from.
    for (const auto& p : points) {
        EXPECT_EQ(read_both<TessnetUgvMovePointRequest>(move_point_request(p.target)).target,
                  p.expected)
            << p.target;
        EXPECT_EQ(read_command<C::UgvMovePoint>(move_point_command(p.target)).target, p.expected)
            << p.target;
    }
    // The third number means something different in each variant: a yaw to reach for local, a yaw
    // rate for body. The body row carries both keys, and only its own yawRateRadps of 0.2 is kept;
    // desiredYawRad is ignored like any unknown key.
    const struct {
        const char* target;
        VT expected;
    } velocities[] = {
        {R"({"kind":"local","xMps":0.3,"yMps":0,"desiredYawRad":1.57})",
         {VT::Local{0.3, 0.0, 1.57}}},
        {R"({"kind":"body","xMps":0.3,"yMps":0,"yawRateRadps":0.2,"desiredYawRad":1})",
         {VT::Body{0.3, 0.0, 0.2}}},
        {R"(["local",1,2,3])", {VT::Local{1.0, 2.0, 3.0}}},
    };
    for (const auto& v : velocities) {
        EXPECT_EQ(read_both<TessnetUgvVelocityRequest>(velocity_request(v.target)).target,
                  v.expected)
            << v.target;
        EXPECT_EQ(read_command<C::UgvVelocity>(velocity_command(v.target)).target, v.expected)
            << v.target;
    }
}

// Inside a command a tag may also be the variant's position, 0 for local and 1 for body.
// Reordering the variants would therefore change the meaning of such input.
TEST(UgvTargets, TagPositionsOnlyInsideACommand) {
    // Kind 1 selects body. The expected value stands in parentheses because the preprocessor would
    // otherwise split the macro's arguments at the comma between the braces.
    EXPECT_EQ(
        read_command<C::UgvMovePoint>(move_point_command(R"({"kind":1,"xM":1,"yM":2})")).target,
        (MP{MP::Body{1.0, 2.0}}));
    // In the array form the leading 0 is the tag and not a coordinate, so the fields are 1, 2 and
    // 3.
    EXPECT_EQ(read_command<C::UgvVelocity>(velocity_command(R"([0,1,2,3])")).target,
              (VT{VT::Local{1.0, 2.0, 3.0}}));
    // There are two variants, so 2 is the first position out of range.
    EXPECT_EQ(value_fault<C>(velocity_command(R"({"kind":2,"xMps":1,"yMps":0,"yawRateRadps":0})")),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
    // A request read by itself takes names only.
    EXPECT_EQ(
        value_fault<TessnetUgvMovePointRequest>(move_point_request(R"({"kind":1,"xM":1,"yM":2})")),
        "invalid type: integer `1`, expected variant identifier");
    // The digit itself is where the fault lies: the text up to and including "target": takes 27
    // columns, the brace is column 28, "kind" runs from 29 to 34, the colon is 35 and the 1 is 36.
    EXPECT_EQ(
        body_fault<TessnetUgvVelocityRequest>(
            R"({"vehicleKey":"v","target":{"kind":1,"xMps":1,"yMps":0,"yawRateRadps":0},"leaseMs":500})"),
        "target.kind: invalid type: integer `1`, expected variant identifier at line 1 column 36");
}

// Every row must give the same message from the request as a value, from the request as a body and
// from the command. Tags are case-sensitive and numbers are not read from strings. An empty array
// lacks its tag, so it reports the missing "kind" and not a length. Lengths count only the
// elements after the tag: ["body",0.5] has length 1. Too few and too many elements have different
// texts.
TEST(UgvTargets, Faults) {
    const struct {
        const char* target;
        const char* message;
    } points[] = {
        {R"({"kind":"world","xM":1,"yM":1})",
         "unknown variant `world`, expected `local` or `body`"},
        {R"({"kind":"Local","xM":1,"yM":1})",
         "unknown variant `Local`, expected `local` or `body`"},
        {R"({"xM":1,"yM":1})", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"({"kind":"local","yM":1})", "missing field `xM`"},
        {R"({"kind":"local","xM":"1","yM":1})", "invalid type: string \"1\", expected f64"},
        {R"(["body",0.5])",
         "invalid length 1, expected struct variant TessnetUgvMovePointTarget::Body with 2 "
         "elements"},
        {R"(["local"])",
         "invalid length 0, expected struct variant TessnetUgvMovePointTarget::Local with 2 "
         "elements"},
        {R"(["body",0.5,0,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"("local")",
         "invalid type: string \"local\", expected internally tagged enum "
         "TessnetUgvMovePointTarget"},
        {"null", "invalid type: null, expected internally tagged enum TessnetUgvMovePointTarget"},
        {R"({"kind":null,"xM":1,"yM":1})", "invalid type: null, expected variant identifier"},
    };
    for (const auto& p : points) {
        EXPECT_EQ(value_fault<TessnetUgvMovePointRequest>(move_point_request(p.target)), p.message)
            << p.target;
        // body_message compares the bare message; the path and position that a body fault also
        // carries are checked through body_fault in the tests around this one.
        EXPECT_EQ(body_message<TessnetUgvMovePointRequest>(move_point_request(p.target)), p.message)
            << p.target;
        EXPECT_EQ(value_fault<C>(move_point_command(p.target)), p.message) << p.target;
    }
    // The variants do not share their third key. A body target with desiredYawRad has that key
    // ignored and then fails for want of yawRateRadps, so a mixed-up key is still caught.
    const struct {
        const char* target;
        const char* message;
    } velocities[] = {
        {R"({"kind":"local","xMps":0.3,"yMps":0})", "missing field `desiredYawRad`"},
        {R"({"kind":"body","xMps":0.3,"yMps":0,"desiredYawRad":0.2})",
         "missing field `yawRateRadps`"},
        {R"(["local",1,2])",
         "invalid length 2, expected struct variant TessnetUgvVelocityTarget::Local with 3 "
         "elements"},
        {R"(["body",1,2])",
         "invalid length 2, expected struct variant TessnetUgvVelocityTarget::Body with 3 "
         "elements"},
        {R"(["body",1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
        {"5",
         "invalid type: integer `5`, expected internally tagged enum TessnetUgvVelocityTarget"},
    };
    for (const auto& v : velocities) {
        EXPECT_EQ(value_fault<TessnetUgvVelocityRequest>(velocity_request(v.target)), v.message)
            << v.target;
        EXPECT_EQ(body_message<TessnetUgvVelocityRequest>(velocity_request(v.target)), v.message)
            << v.target;
        EXPECT_EQ(value_fault<C>(velocity_command(v.target)), v.message) << v.target;
    }
}

// The path and column depend on when the fault is noticed. A missing field is known only at the
// target's closing brace, column 70. An unknown tag is reported at target.kind, at the closing
// quote of "world" in column 42. A repeated tag is reported at the target itself, at the end of
// the second "kind" key in column 58. A bare string fails at its own closing quote, column 34.
TEST(UgvTargets, BodyFaultsLieAtTheTargetOrItsTag) {
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        {R"({"vehicleKey":"v","target":{"kind":"local","xMps":1,"desiredYawRad":0},"leaseMs":500})",
         "target: missing field `yMps` at line 1 column 70"},
        {R"({"vehicleKey":"v","target":{"kind":"world","xMps":1},"leaseMs":500})",
         "target.kind: unknown variant `world`, expected `local` or `body` at line 1 column 42"},
        {R"({"vehicleKey":"v","target":{"xMps":1,"kind":"local","kind":"body"},"leaseMs":500})",
         "target: duplicate field `kind` at line 1 column 58"},
        {R"({"vehicleKey":"v","target":"local","leaseMs":500})",
         "target: invalid type: string \"local\", expected internally tagged enum "
         "TessnetUgvVelocityTarget at line 1 "
         "column 34"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_fault<TessnetUgvVelocityRequest>(c.body), c.text) << c.body;
    // Over IPC the repeated tag has already been folded to the last.
    EXPECT_EQ(read_both<TessnetUgvVelocityRequest>(
                  R"({"vehicleKey":"v","target":{"xMps":1,"kind":"local",)"
                  R"("yMps":2,"desiredYawRad":3},"leaseMs":500})")
                  .target,
              (VT{VT::Local{1.0, 2.0, 3.0}}));
    // With "local" followed by "body" the last tag wins, so the target is read as body and lacks
    // its yaw rate. The same repetition in a body is a duplicate-field fault instead.
    EXPECT_EQ(value_fault<TessnetUgvVelocityRequest>(
                  R"({"vehicleKey":"v","target":{"xMps":1,"kind":"local",)"
                  R"("kind":"body","yMps":0},"leaseMs":500})"),
              "missing field `yawRateRadps`");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
