// The reading and writing rules over records shaped like those that use them; expected
// texts are the system's own.
#include "record/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "record/testing/probe_records.hpp"

namespace vantor::record {
namespace {

using namespace probe;
using Json = nlohmann::ordered_json;

// A text that does not parse fails the test without stopping it and gives a null value. Repeated
// keys are folded by parse_json, which matters for the value-path cases below: the reader never
// sees the earlier one.
Json json(std::string_view text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed.value() : Json();
}

// The fault of the value path, or "accepted".
template <class T>
std::string value_fault(std::string_view text) {
    auto read = from_value<T>(json(text));
    return read ? "accepted" : read.error().message;
}

// The fault of the body path with path and position, or "accepted".
template <class T>
std::string body_fault(std::string_view text) {
    auto read = from_body<T>(text);
    return read ? "accepted" : read.error().text();
}

// Reads on both paths, which must agree, and hands back the record.
template <class T>
T read_both(std::string_view text) {
    auto by_value = from_value<T>(json(text));
    auto by_body = from_body<T>(text);
    EXPECT_TRUE(by_value) << text << ": " << (by_value ? "" : by_value.error().message);
    EXPECT_TRUE(by_body) << text << ": " << (by_body ? "" : by_body.error().text());
    if (!by_value || !by_body) return T{};
    EXPECT_EQ(by_value.value(), by_body.value()) << text;
    return by_value.value();
}

// Faults that read the same on the value path and, without position, on the body path.
TEST(RecordReading, FaultsOfBothPaths) {
    // The lengths leave out the tag, because it is taken before the buffer is filled:
    // ["uavNavGoal",1.0,2.0,3.0,0.0] has five elements and reports 4. Its missing fifth field is
    // optional, yet an array may not leave out an optional, whereas an object may. [] fails
    // earlier, for want of a tag, and ["cancelGimbalRate"] later, with the tag known and 0 fields.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"kind":"takeoff"})", "missing field `takeoffRelativeHeightM`"},
        {R"({"kind":"land"})", "missing field `landMaxVelocityMps`"},
        {R"({"kind":"fly"})",
         "unknown variant `fly`, expected one of `takeoff`, `land`, `hover`, `emergencyKill`, "
         "`uavDirectControl`, `uavNavGoal`, `cancelUavAction`, `gimbalRate`, `gimbalZoomAbsolute`, "
         "`cancelGimbalRate`"},
        {R"({"kind":"Land","landMaxVelocityMps":1})",
         "unknown variant `Land`, expected one of `takeoff`, `land`, `hover`, `emergencyKill`, "
         "`uavDirectControl`, `uavNavGoal`, `cancelUavAction`, `gimbalRate`, `gimbalZoomAbsolute`, "
         "`cancelGimbalRate`"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"landMaxVelocityMps":1})", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {"5", "invalid type: integer `5`, expected internally tagged enum TessnetMonitorCommand"},
        {R"("hover")", "invalid type: string \"hover\", expected internally tagged enum TessnetMonitorCommand"},
        {R"(["hover",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["hover",{}])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":"emergencyKill","confirmed":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"kind":"land","landMaxVelocityMps":null})", "invalid type: null, expected f64"},
        {R"({"kind":"land","landMaxVelocityMps":"1.5"})", "invalid type: string \"1.5\", expected f64"},
        {R"(["uavNavGoal",1.0,2.0,3.0,0.0])",
         "invalid length 4, expected struct variant TessnetMonitorCommand::UavNavGoal with 5 elements"},
        {R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3})", "missing field `yawRad`"},
        {R"(["cancelGimbalRate"])",
         "invalid length 0, expected struct variant TessnetMonitorCommand::CancelGimbalRate with 1 element"},
        {R"(["gimbalZoomAbsolute",2,3])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind":"gimbalRate","yawControl":10})", "missing field `pitchControl`"},
        {R"({"kind":"gimbalRate","yawControl":2147483648,"pitchControl":0})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"kind":"gimbalRate","yawControl":-2147483649,"pitchControl":0})",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"kind":"gimbalRate","yawControl":1.5,"pitchControl":0})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"kind":"cancelUavAction"})", "missing field `actionKind`"},
        {R"({"kind":"cancelUavAction","actionKind":"cancel"})",
         "unknown variant `cancel`, expected one of `takeoff`, `land`, `hover`, `emergencyKill`, "
         "`directControl`, `waypointMission`, `returnHome`, `navGoal`"},
        {R"({"kind":"cancelUavAction","actionKind":{"land":{},"hover":{}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"cancelUavAction","actionKind":{}})", "invalid value: map, expected map with a single key"},
        {R"({"kind":"cancelUavAction","actionKind":{"land":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"kind":"cancelUavAction","actionKind":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"kind":"cancelUavAction","actionKind":"land","correlationId":-1})",
         "invalid value: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<Command>(c.input), c.message) << c.input;
        auto body = from_body<Command>(c.input);
        ASSERT_FALSE(body) << c.input;
        // The message alone is compared, without path or position, so one expected text serves
        // both paths.
        EXPECT_EQ(body.error().message, c.message) << c.input;
        // These inputs are well-formed JSON, so each must come out as a data fault and not a
        // syntax one.
        EXPECT_EQ(body.error().fault, BodyFault::data) << c.input;
    }
}

// tail is pasted in as bare members, so it may hold several, separated by commas.
// direct_control("[]") gives
// {"kind":"uavDirectControl","target":[],"yaw":{"mode":"keep","valueRad":0},"leaseMs":500}; the
// defaults are valid, which leaves target as the one thing under test.
std::string direct_control(std::string_view target, std::string_view tail = R"("leaseMs":500)",
                           std::string_view yaw = R"({"mode":"keep","valueRad":0})") {
    return std::string(R"({"kind":"uavDirectControl","target":)") + std::string(target) + R"(,"yaw":)" +
           std::string(yaw) + "," + std::string(tail) + "}";
}

TEST(RecordReading, NestedUnionsAndRecordsReadFromTheBuffer) {
    // The target is a union inside a union: Command captures it whole, and reading it from that
    // buffer fills a second one. There an integer tag selects a variant by position, so 5 is out
    // of range for five variants, while the outer tag in FaultsOfBothPaths refuses 3 outright.
    // Negative and floating numbers are no index at all.
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {direct_control(R"({"kind":5,"vxMps":1})"), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {direct_control(R"({"kind":"WorldVelocity"})"),
         "unknown variant `WorldVelocity`, expected one of `worldPosition`, `bodyPosition`, "
         "`trajectorySetpoint`, `worldVelocity`, `bodyVelocity`"},
        {direct_control(R"({"kind":-1})"), "invalid type: integer `-1`, expected variant identifier"},
        {direct_control(R"({"kind":1.0})"), "invalid type: floating point `1.0`, expected variant identifier"},
        {direct_control(R"("worldPosition")"),
         "invalid type: string \"worldPosition\", expected internally tagged enum TessnetUavDirectTarget"},
        {direct_control("null"), "invalid type: null, expected internally tagged enum TessnetUavDirectTarget"},
        {direct_control(R"({"xM":1,"yM":2,"zM":3})"), "missing field `kind`"},
        {direct_control(R"({"kind":"worldPosition","xM":1})"), "missing field `yM`"},
        {direct_control(R"({"kind":"bodyVelocity","vxMps":1,"vyMps":0})"), "missing field `fixedHeightM`"},
        {direct_control(R"(["worldVelocity",1,0,0])"),
         "invalid length 3, expected struct variant TessnetUavDirectTarget::WorldVelocity with 4 elements"},
        {direct_control(R"(["bodyVelocity",1,0,12,5])"), "invalid length 4, expected 3 elements in sequence"},
        {direct_control("[]"), "missing field `kind`"},
        {direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":500.0)"),
         "invalid type: floating point `500.0`, expected u32"},
        {direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":1,"correlationId":true)"),
         "invalid type: boolean `true`, expected u64"},
        {direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":1)", "1"),
         "invalid type: integer `1`, expected struct TessnetUavYawTarget"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<Command>(c.input), c.message) << c.input;
        auto body = from_body<Command>(c.input);
        ASSERT_FALSE(body) << c.input;
        EXPECT_EQ(body.error().message, c.message) << c.input;
    }
    // In the buffer, a yaw target's enumeration refuses numbers and takes {"angle":{}}.
    const std::string yaw_cases[][2] = {
        {R"({"mode":1,"valueRad":0})", "invalid type: integer `1`, expected string or map"},
        {R"({"valueRad":0})", "missing field `mode`"},
        {R"({"mode":"keep"})", "missing field `valueRad`"},
        {R"(["rate"])", "invalid length 1, expected struct TessnetUavYawTarget with 2 elements"},
        {R"(["rate",0.2,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"mode":"hold","valueRad":0})", "unknown variant `hold`, expected one of `keep`, `angle`, `rate`"},
    };
    // YawTarget is a plain record, so its lengths count all elements: ["rate",0.2,1] reports 3.
    // The wording "expected 2 elements in sequence" belongs to the buffer; a record read directly
    // from the value says "expected fewer elements in array".
    for (const auto& [yaw, message] : yaw_cases) {
        const std::string input =
            direct_control(R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3})", R"("leaseMs":1)", yaw);
        EXPECT_EQ(value_fault<Command>(input), message) << input;
    }
}

TEST(RecordReading, AcceptedShapes) {
    // `extra` is declared by no variant and is skipped, since a union's variants are read without
    // refusing unknown keys.
    EXPECT_EQ(read_both<Command>(R"({"kind":"hover","extra":1})").value, Command{Hover{}}.value);
    EXPECT_EQ(read_both<Command>(R"(["hover"])").value, Command{Hover{}}.value);
    // `takeoffRelativeHeightM` belongs to another variant. With the tag already read it is not
    // even buffered.
    EXPECT_EQ(read_both<Command>(R"({"kind":"hover","takeoffRelativeHeightM":5})").value, Command{Hover{}}.value);
    // Here a field comes before the tag, so it is buffered because a variant declares it, and read
    // once `takeoff` is known.
    EXPECT_EQ(read_both<Command>(R"({"takeoffMaxVelocityMps":2,"kind":"takeoff","takeoffRelativeHeightM":10})").value,
              (Command{Takeoff{10.0, 2.0}}.value));
    EXPECT_EQ(read_both<Command>(R"(["takeoff",10,2])").value, (Command{Takeoff{10.0, 2.0}}.value));
    EXPECT_EQ(read_both<Command>(R"({"kind":"emergencyKill","confirmed":false})").value,
              Command{EmergencyKill{false}}.value);
    // The null is required: the fifth field is optional, but an array must still hold an element
    // for it.
    EXPECT_EQ(read_both<Command>(R"(["uavNavGoal",1.0,2.0,3.0,0.0,null])").value,
              (Command{UavNavGoal{1, 2, 3, 0, std::nullopt}}.value));
    EXPECT_EQ(read_both<Command>(R"({"kind":"cancelUavAction","actionKind":"takeoff","correlationId":7})").value,
              (Command{CancelUavAction{ActionKind::takeoff, 7}}.value));
    EXPECT_EQ(read_both<Command>(R"({"kind":"cancelUavAction","actionKind":"navGoal"})").value,
              (Command{CancelUavAction{ActionKind::nav_goal, std::nullopt}}.value));
    EXPECT_EQ(read_both<Command>(R"({"kind":"cancelUavAction","actionKind":{"land":null},"correlationId":null})").value,
              (Command{CancelUavAction{ActionKind::land, std::nullopt}}.value));
    // The empty object in place of null is accepted because the entry is read from the union's
    // buffer; EnumerationsOutsideAUnionBuffer shows it refused elsewhere.
    EXPECT_EQ(read_both<Command>(R"({"kind":"cancelUavAction","actionKind":{"hover":{}}})").value,
              (Command{CancelUavAction{ActionKind::hover, std::nullopt}}.value));
    EXPECT_EQ(read_both<Command>(R"({"kind":"cancelGimbalRate"})").value, Command{CancelGimbalRate{}}.value);
    // The array counterpart of the check above needs the null that the object may omit;
    // ["cancelGimbalRate"] alone is a length fault.
    EXPECT_EQ(read_both<Command>(R"(["cancelGimbalRate",null])").value, Command{CancelGimbalRate{}}.value);
    // An integer literal is accepted for a floating-point field; the reverse is refused, as the
    // 500.0 lease shows.
    EXPECT_EQ(read_both<Command>(R"({"kind":"gimbalZoomAbsolute","zoom":40})").value,
              Command{GimbalZoomAbsolute{40.0}}.value);

    // Tag 3 is the fourth name in the list worldPosition, bodyPosition, trajectorySetpoint,
    // worldVelocity, bodyVelocity. leaseMs and correlationId sit at the top of u32 and u64, one
    // step below the first value out of range.
    const auto control = std::get<UavDirectControl>(
        read_both<Command>(direct_control(R"({"kind":3,"vxMps":1,"vyMps":0,"vzMps":0})",
                                          R"("leaseMs":4294967295,"correlationId":18446744073709551615,)"
                                          R"("expectedControllerFrameId":"")"))
            .value);
    EXPECT_EQ(control.target.value, (DirectTarget{WorldVelocity{1, 0, 0, std::nullopt}}.value));
    EXPECT_EQ(control.lease_ms, 4294967295u);
    EXPECT_EQ(control.correlation_id, 18446744073709551615u);
    EXPECT_EQ(control.expected_controller_frame_id, "");

    // The first row puts the tag last, so its fields are all buffered before the variant is known.
    // The row with "fixedHeightM":"x" is accepted because the tag came first and worldPosition
    // does not declare that key: the text is passed over without a type check. In [1,1,2,3] the
    // first 1 is the tag, index 1 being bodyPosition, and the remaining three are its fields.
    const struct {
        const char* target;
        DirectTarget expected;
    } targets[] = {
        {R"({"xM":1,"yM":2,"zM":-3,"kind":"worldPosition"})", {WorldPosition{1, 2, -3}}},
        {R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0,"fixedHeightM":null})", {WorldVelocity{1, 0, 0, {}}}},
        {R"({"kind":"worldVelocity","vxMps":1,"vyMps":0,"vzMps":0,"fixedHeightM":12})", {WorldVelocity{1, 0, 0, 12.0}}},
        {R"({"kind":"worldPosition","xM":1,"yM":2,"zM":3,"vxMps":9,"fixedHeightM":"x"})", {WorldPosition{1, 2, 3}}},
        {R"(["bodyVelocity",1,0,12])", {BodyVelocity{1, 0, 12}}},
        {R"(["worldVelocity",1,0,0,null])", {WorldVelocity{1, 0, 0, {}}}},
        {R"([1,1,2,3])", {BodyPosition{1, 2, 3}}},
    };
    for (const auto& t : targets) {
        const auto read = std::get<UavDirectControl>(read_both<Command>(direct_control(t.target)).value);
        EXPECT_EQ(read.target, t.expected) << t.target;
    }
    const auto yaw = std::get<UavDirectControl>(
        read_both<Command>(direct_control(R"({"kind":0,"xM":0,"yM":0,"zM":0})", R"("leaseMs":1)", R"(["rate",0.2])"))
            .value);
    EXPECT_EQ(yaw.yaw, (YawTarget{YawMode::rate, 0.2}));
}

TEST(RecordReading, EnumerationsOutsideAUnionBuffer) {
    // YawRequest is a plain record, so its enumeration is read straight from either source with no
    // buffer in between.
    EXPECT_EQ(read_both<YawRequest>(R"({"yaw":{"mode":{"angle":null},"valueRad":1}})").yaw,
              (YawTarget{YawMode::angle, 1.0}));
    // The empty-object unit is a buffer's tolerance only.
    EXPECT_EQ(value_fault<YawRequest>(R"({"yaw":{"mode":{"angle":{}},"valueRad":1}})"),
              "invalid type: map, expected unit");
    // Columns count from 1. Column 24 is the colon after "angle"; the brace of the refused map is
    // at 25 and has not been taken yet.
    EXPECT_EQ(body_fault<YawRequest>(R"({"yaw":{"mode":{"angle":{}},"valueRad":1}})"),
              "yaw.mode: invalid type: map, expected unit at line 1 column 24");
    // A number is never an enumeration value; the body reader sees no enumeration shape.
    EXPECT_EQ(value_fault<YawRequest>(R"({"yaw":{"mode":1,"valueRad":1}})"),
              "invalid type: integer `1`, expected string or map");
    auto body = from_body<YawRequest>(R"({"yaw":{"mode":1,"valueRad":1}})");
    ASSERT_FALSE(body);
    // The same input is a type fault on the value path but syntax here, which is why it cannot go
    // in the tables shared by both paths.
    EXPECT_EQ(body.error().fault, BodyFault::syntax);
    EXPECT_EQ(body.error().text(), "yaw.mode: expected value at line 1 column 16");
    // After one entry the object must close. Column 28 is the last letter of the first null, just
    // before the comma.
    EXPECT_EQ(body_fault<YawRequest>(R"({"yaw":{"mode":{"angle":null,"rate":null},"valueRad":1}})"),
              "yaw.mode: expected value at line 1 column 28");
    EXPECT_EQ(body_fault<YawRequest>(R"({"yaw":{"mode":{},"valueRad":1}})"),
              "yaw.mode: expected value at line 1 column 17");
    EXPECT_EQ(body_fault<YawRequest>(R"({"yaw":{"mode":"hold","valueRad":1}})"),
              "yaw.mode: unknown variant `hold`, expected one of `keep`, `angle`, `rate` at line 1 column 21");
}

TEST(RecordReading, BodyErrorsCarryPathAndPosition) {
    // Where a fault lands tells how it was found. The unknown tag `fly` is read from the body
    // itself and keeps its own path and column; the missing `yawRad` is found in the buffer and
    // lands on the union, column 70 being its closing brace. A repeated `kind` is caught during
    // the scan, at the end of the second key (column 50), a repeated `zoom` only in the buffer, at
    // the closing brace (column 75).
    const struct {
        const char* input;
        const char* text;
    } cases[] = {
        {R"({"vehicleKey":"v","command":{"kind":"uavNavGoal","xM":1,"yM":2,"zM":3}})",
         "command: missing field `yawRad` at line 1 column 70"},
        {R"({"vehicleKey":"v","command":{"kind":"fly"}})",
         "command.kind: unknown variant `fly`, expected one of `takeoff`, `land`, `hover`, `emergencyKill`, "
         "`uavDirectControl`, `uavNavGoal`, `cancelUavAction`, `gimbalRate`, `gimbalZoomAbsolute`, "
         "`cancelGimbalRate` at line 1 column 41"},
        {R"({"vehicleKey":"v","command":{"zoom":2}})", "command: missing field `kind` at line 1 column 38"},
        {R"({"vehicleKey":"v","command":{"kind":"hover","kind":"land"}})",
         "command: duplicate field `kind` at line 1 column 50"},
        {R"({"vehicleKey":"v","command":{"kind":"gimbalZoomAbsolute","zoom":2,"zoom":3}})",
         "command: duplicate field `zoom` at line 1 column 75"},
        {R"({"vehicleKey":"v"})", "missing field `command` at line 1 column 18"},
        {R"({"vehicleKey":"v","vehicleKey":"w","command":{"kind":"hover"}})",
         "duplicate field `vehicleKey` at line 1 column 30"},
        {R"({"vehicleKey":5})", "vehicleKey: invalid type: integer `5`, expected a string at line 1 column 15"},
        {R"({"vehicleKey":"v","command":{"kind":"hover","x":[1,2}})",
         "command.x: expected `,` or `]` at line 1 column 53"},
        {R"({"vehicleKey":"v","command":{"kind":"hover"}} x)", "trailing characters at line 1 column 47"},
        {R"({"waypoints":[{"xM":1,"yM":2},{"xM":1,"yM":2},{"xM":"a","yM":2}],"taskName":"t"})",
         "waypoints[2].xM: invalid type: string \"a\", expected f64 at line 1 column 55"},
        {R"({"waypoints":{},"taskName":"t"})", "waypoints: invalid type: map, expected a sequence at line 1 column 14"},
        {R"([[["1",2]],"t"])", "[0][0][0]: invalid type: string \"1\", expected f64 at line 1 column 6"},
        {R"({"waypoints":[],"taskName":"t" "x":1})", "expected `,` or `}` at line 1 column 32"},
        {R"({"waypoints":[],"taskName" "t"})", "expected `:` at line 1 column 28"},
        {R"({"waypoints":[],"skip":[1,{"a":tx}],"taskName":"t"})", "skip: expected ident at line 1 column 33"},
        {R"([[],"t",1])", "trailing characters at line 1 column 9"},
        {R"([[],"t",])", "trailing comma at line 1 column 9"},
        {R"([[],"t")", "EOF while parsing a list at line 1 column 7"},
    };
    for (const auto& c : cases) {
        // The record is chosen by the first bytes of the input: `{"w` or `[` means Mission, the
        // rest CommandRequest. A new object row for Mission must therefore open with a key that
        // starts with w.
        const bool mission = std::string_view(c.input).starts_with("{\"w") || c.input[0] == '[';
        // The rows for `command.x` and `skip` put their fault inside a value nobody reads, which
        // shows that skipping still checks syntax and keeps the path.
        EXPECT_EQ(mission ? body_fault<Mission>(c.input) : body_fault<CommandRequest>(c.input), c.text) << c.input;
    }
    // The value path keeps the last of repeated keys, so what the body refuses can read.
    const auto request = from_value<CommandRequest>(
        json(R"({"vehicleKey":"v","command":{"kind":"gimbalZoomAbsolute","zoom":2,"zoom":3}})"));
    ASSERT_TRUE(request);
    // json() had already replaced zoom 2 by 3 when it parsed the text, so the reader met a single
    // key.
    EXPECT_EQ(request.value().command.value, Command{GimbalZoomAbsolute{3.0}}.value);
    // The last kind, bodyPosition, wins here; it takes xM and yM, has no use for zM, and lacks
    // fixedHeightM.
    EXPECT_EQ(value_fault<Command>(
                  direct_control(R"({"kind":"worldPosition","kind":"bodyPosition","xM":1,"yM":2,"zM":3})")),
              "missing field `fixedHeightM`");
    // Capturing keeps both keys, so the duplicate is still found when the target is read from the
    // buffer. Column 153 is the last brace of the whole command and the path is gone, because the
    // fault is raised at the outer union.
    EXPECT_EQ(body_fault<Command>(
                  direct_control(R"({"kind":"worldPosition","kind":"bodyPosition","xM":1,"yM":2,"zM":3})")),
              "duplicate field `kind` at line 1 column 153");
}

// Records whose own rules name the values present and the enumeration's own name.
enum class Seed { fresh, current };
// camera has a default and the other two are required, which is what makes the reported array
// lengths below differ from the usual rule.
struct SeededQuery {
    std::string camera;
    std::uint32_t page_size = 0;
    Seed seed = Seed::fresh;
    bool operator==(const SeededQuery&) const = default;
};
// The names follow the enumerators' order, since the reader casts a name's position to Seed.
constexpr auto describe(type_tag<Seed>) {
    return enumeration<Seed>("TessnetSeed", "fresh", "current").naming_itself_when_mistyped();
}
constexpr auto describe(type_tag<SeededQuery>) {
    return record<SeededQuery>("TessnetSeededQuery",
                               field("camera", &SeededQuery::camera).or_default([] { return ""; }),
                               field("pageSize", &SeededQuery::page_size), field("seed", &SeededQuery::seed))
        .counting_values_present();
}

TEST(RecordReading, RecordsMayCountTheValuesPresentAndNameTheirEnumeration) {
    // With values counted, [] reports 0 although camera is covered by its default and pageSize is
    // the first field in want; by the usual rule it would report 1. A wrong type names the
    // enumeration, while an empty object or an unknown name keeps its ordinary text.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {"[]", "invalid length 0, expected struct TessnetSeededQuery with 3 elements"},
        {R"([""])", "invalid length 1, expected struct TessnetSeededQuery with 3 elements"},
        {R"(["",5])", "invalid length 2, expected struct TessnetSeededQuery with 3 elements"},
        {R"(["",5,1])", "invalid type: integer `1`, expected enum TessnetSeed"},
        {R"({"pageSize":5,"seed":null})", "invalid type: null, expected enum TessnetSeed"},
        {R"({"pageSize":5,"seed":[]})", "invalid type: sequence, expected enum TessnetSeed"},
        {R"({"pageSize":5,"seed":"Fresh"})", "unknown variant `Fresh`, expected `fresh` or `current`"},
        {R"({"pageSize":5,"seed":{}})", "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<SeededQuery>(c.input), c.message) << c.input;
    }
    EXPECT_EQ(body_fault<SeededQuery>(R"([""])"),
              "invalid length 1, expected struct TessnetSeededQuery with 3 elements at line 1 column 4");
    // A scalar is taken before it is refused, so column 13 is the end of `false`; in the next
    // check the array is not opened and column 8 is the colon before it.
    EXPECT_EQ(body_fault<SeededQuery>(R"({"seed":false})"),
              "seed: invalid type: boolean `false`, expected enum TessnetSeed at line 1 column 13");
    EXPECT_EQ(body_fault<SeededQuery>(R"({"seed":[1]})"),
              "seed: invalid type: sequence, expected enum TessnetSeed at line 1 column 8");
    EXPECT_EQ(read_both<SeededQuery>(R"({"pageSize":5,"seed":{"current":null}})"),
              (SeededQuery{"", 5, Seed::current}));
}

TEST(RecordReading, DataFaultsSurfaceBeforeLaterSyntaxFaults) {
    auto early = from_body<Mission>(R"({"taskName":5, garbage)");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().fault, BodyFault::data);
    // Inside a union the entries are buffered first, so the syntax fault wins there.
    auto buffered = from_body<Command>(R"({"kind":"land","landMaxVelocityMps":"x", garbage)");
    ASSERT_FALSE(buffered);
    // The wrong "x" is captured without a type check, and the scan fails on the bare word before
    // the buffer is read.
    EXPECT_EQ(buffered.error().fault, BodyFault::syntax);
}

TEST(RecordReading, DefaultsOptionalsAndArrayLengths) {
    // The ground station id and the agent type are left out and take their defaults; `extra` is
    // skipped with the array it holds.
    const MonitorConfig config = read_both<MonitorConfig>(
        R"({"remoteIp":"","remoteTcpPort":9696,"udpBindPort":0,"udpTargetPort":9697,"tcpListenPort":9797,)"
        R"("agentId":1,"nodeName":"n","sharedSecret":"s","extra":[1]})");
    EXPECT_EQ(config.ground_station_agent_id, 1001u);
    EXPECT_EQ(config.agent_type, "uav");
    // In array form a default does not shift positions: the sixth and seventh elements fill the
    // two defaulted fields.
    EXPECT_EQ(read_both<MonitorConfig>(R"(["",1,2,3,4,5,"ugv",6,"n","s"])").agent_type, "ugv");
    // Short arrays name the first field that has neither an element nor a default.
    EXPECT_EQ(value_fault<MonitorConfig>(R"(["",1,2,3,4,5,"t",6,"n"])"),
              "invalid length 9, expected struct TessnetMonitorConfig with 10 elements");
    // Five elements are given, yet 7 is reported: fields 5 and 6, counted from zero, have
    // defaults, and field 7 is the first that cannot be settled.
    EXPECT_EQ(value_fault<MonitorConfig>(R"(["",1,2,3,4])"),
              "invalid length 7, expected struct TessnetMonitorConfig with 10 elements");
    EXPECT_EQ(value_fault<MonitorConfig>(R"(["",1,2,3,4,5,"t",6,"n","s",0])"),
              "invalid length 11, expected fewer elements in array");
    EXPECT_EQ(value_fault<MonitorConfig>(R"({"remoteIp":"","remoteTcpPort":70000})"),
              "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(value_fault<MonitorConfig>(R"({"remoteIp":"","remoteTcpPort":1,"udpBindPort":0,"udpTargetPort":0,)"
                                         R"("tcpListenPort":0,"nodeName":"n","sharedSecret":"s"})"),
              "missing field `agentId`");
    // A default stands in for an absent key only; an explicit null is read as a value and refused.
    EXPECT_EQ(value_fault<MonitorConfig>(R"({"remoteIp":"","agentType":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(value_fault<MonitorConfig>("true"), "invalid type: boolean `true`, expected struct TessnetMonitorConfig");
}

TEST(RecordReading, RecordsThatRefuseUnknownKeys) {
    // The nested value of `note` is not read: the key alone decides, and the text lists the
    // declared keys in order.
    EXPECT_EQ(value_fault<StrictGoal>(R"({"teamId":"t","note":{"deep":[1]},"sourceStampNs":1})"),
              "unknown field `note`, expected `teamId` or `sourceStampNs`");
    EXPECT_EQ(body_fault<StrictGoal>(R"({"teamId":"t","note":1})"),
              "unknown field `note`, expected `teamId` or `sourceStampNs` at line 1 column 20");
    EXPECT_EQ(read_both<StrictGoal>(R"({"teamId":"t","sourceStampNs":-5})").source_stamp_ns, -5);
}

TEST(RecordReading, NestingLimitCountsSkippedValues) {
    // The enclosing object counts as one level, so 126 arrays make 127 and read, while 127 arrays
    // make 128 and do not.
    auto under_unknown_key = [](int arrays) {
        return R"({"vehicleKey":"v","command":{"kind":"hover"},"deep":)" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    EXPECT_TRUE(from_body<CommandRequest>(under_unknown_key(126)));
    // 52 bytes come before the first bracket, so column 179 is the 127th bracket, where the limit
    // is hit.
    EXPECT_EQ(from_body<CommandRequest>(under_unknown_key(127)).error().text(),
              "deep: recursion limit exceeded at line 1 column 179");
    // Inside a union the buffered value counts too.
    auto in_union = [](int arrays) {
        return R"({"kind":"hover","deep":)" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    EXPECT_TRUE(from_body<Command>(in_union(126)));
    // `deep` is passed over by the union's scan, as no variant declares it, and its levels are
    // counted all the same.
    EXPECT_EQ(from_body<Command>(in_union(127)).error().message, "recursion limit exceeded");
    // A value built by hand deeper than any body could be is refused, not copied without
    // bound, where a variant may read it; under a key no variant declares it is not copied.
    Json deep = Json::array();
    Json* inner = &deep;
    // Each array receives a single element, so no later push moves the one inner points to. The
    // result is 1001 arrays deep.
    for (int i = 0; i < 1000; ++i) {
        inner->push_back(Json::array());
        inner = &inner->back();
    }
    // `land` declares landMaxVelocityMps, so the scan captures the deep value and meets the limit.
    Json command = {{"kind", "land"}, {"landMaxVelocityMps", deep}};
    EXPECT_EQ(from_value<Command>(command).error().message, "recursion limit exceeded");
    EXPECT_TRUE(from_value<Command>(Json{{"kind", "hover"}, {"deep", deep}}));
}

TEST(RecordReading, UnionsTaggedBesideTheirPayload) {
    // std::monostate is the payload of the unit variant `unset`. No content key, a null one on
    // either side of the tag, and null as second array element all give the same result.
    const ConfigValue unset{std::monostate{}};
    EXPECT_EQ(read_both<ConfigValue>(R"({"kind":"unset"})"), unset);
    EXPECT_EQ(read_both<ConfigValue>(R"({"kind":"unset","value":null})"), unset);
    EXPECT_EQ(read_both<ConfigValue>(R"({"value":null,"kind":"unset"})"), unset);
    EXPECT_EQ(read_both<ConfigValue>(R"(["unset",null])"), unset);
    EXPECT_EQ(read_both<ConfigValue>(R"({"value":5,"kind":"int64"})"), ConfigValue{std::int64_t{5}});
    EXPECT_EQ(read_both<ConfigValue>(R"({"kind":"double","value":5})"), ConfigValue{5.0});
    EXPECT_EQ(read_both<ConfigValue>(R"({"kind":"string","value":"a","note":1})"), ConfigValue{std::string("a")});
    EXPECT_EQ(read_both<ConfigValue>(R"({"kind":{"bool":null},"value":true})"), ConfigValue{true});
    const ConfigValue list{std::vector<std::string>{"a", "b"}};
    EXPECT_EQ(read_both<ConfigValue>(R"(["stringList",["a","b"]])"), list);
    // An integral float such as 5.0 is still no i64, and 9223372036854775808 is 2^63, one past its
    // range. The tag 5 is refused here; no variant is chosen by index. ["unset"] is too short,
    // although the object form may leave out the payload of a unit.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"kind":"int64","value":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"kind":"int64","value":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"kind":"bool"})", "missing field `value`"},
        {R"({"value":1})", "missing field `kind`"},
        {R"({"kind":"Bool","value":true})",
         "unknown variant `Bool`, expected one of `bool`, `int64`, `double`, `string`, `stringList`, "
         "`doubleList`, `unset`"},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"kind":"unset","value":1})", "invalid type: integer `1`, expected unit variant TessnetConfigValue::Unset"},
        {R"({"value":"x","kind":"double"})", "invalid type: string \"x\", expected f64"},
        {R"({"kind":"doubleList","value":[1,"x"]})", "invalid type: string \"x\", expected f64"},
        {"[]", "invalid length 0, expected adjacently tagged enum TessnetConfigValue"},
        {R"(["unset"])", "invalid length 1, expected adjacently tagged enum TessnetConfigValue"},
        {"true", "invalid type: boolean `true`, expected adjacently tagged enum TessnetConfigValue"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<ConfigValue>(c.input), c.message) << c.input;
        auto body = from_body<ConfigValue>(c.input);
        ASSERT_FALSE(body) << c.input;
        EXPECT_EQ(body.error().message, c.message) << c.input;
    }
    // The second `value` is refused at its key, before its payload is read: column 53 is the end
    // of that key.
    EXPECT_EQ(body_fault<ConfigFieldValue>(R"({"path":"p","value":{"kind":"int64","value":1,"value":2}})"),
              "value: duplicate field `value` at line 1 column 53");
    // The same fault in both orders. With the payload first it comes out of the buffer, at the
    // union's closing brace (column 48) and path `value`; with the tag first, in the next check,
    // it keeps the path `value.value` and column 47, the end of "x".
    EXPECT_EQ(body_fault<ConfigFieldValue>(R"({"path":"p","value":{"value":"x","kind":"int64"}})"),
              "value: invalid type: string \"x\", expected i64 at line 1 column 48");
    EXPECT_EQ(body_fault<ConfigFieldValue>(R"({"path":"p","value":{"kind":"int64","value":"x"}})"),
              "value.value: invalid type: string \"x\", expected i64 at line 1 column 47");
    // The value path knows the whole length and reports 3; the body path stops at the third
    // element, column 14, without counting on.
    EXPECT_EQ(value_fault<ConfigValue>(R"(["bool",true,1])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(body_fault<ConfigValue>(R"(["bool",true,1])"), "trailing characters at line 1 column 14");

    EXPECT_EQ(to_text(unset), R"({"kind":"unset"})");
    EXPECT_EQ(to_text(ConfigFieldValue{"p", ConfigValue{5.0}}), R"({"path":"p","value":{"kind":"double","value":5.0}})");
    const ConfigValue doubles{std::vector<double>{1, 0.5}};
    EXPECT_EQ(value_text(to_value(doubles)),
              R"({"kind":"doubleList","value":[1.0,0.5]})");
}

TEST(ArgumentReader, WrapsEveryFaultWithKeyAndCommand) {
    const Json payload = json(R"({"vehicleKey":"v","command":{"kind":"fly"}})");
    // The key is looked for before the record is read, so this fault speaks of the argument and
    // not of a field.
    EXPECT_EQ(from_command<Command>("tessnet_monitor_send_command", "command", json("{}")).error().text,
              "invalid args `command` for command `tessnet_monitor_send_command`: "
              "command tessnet_monitor_send_command missing required key command");
    EXPECT_EQ(from_command<Command>("tessnet_monitor_send_command", "", payload).error().text,
              "invalid args `` for command `tessnet_monitor_send_command`: "
              "command tessnet_monitor_send_command has an argument with no name with a non-optional value");
    EXPECT_EQ(from_command<Command>("tessnet_monitor_send_command", "command", json(R"({"command":{}})")).error().text,
              "invalid args `command` for command `tessnet_monitor_send_command`: missing field `kind`");
    auto key = from_command<std::string>("tessnet_monitor_send_command", "vehicleKey", payload);
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value(), "v");
}

TEST(RecordWriting, BothWritersAgreeOnKeysOrderAndSpelling) {
    Report report;
    // Written in byte order of the keys and not in the order given: `Alpha`, `alpha`, `zeta`,
    // uppercase sorting first.
    report.attributes = {{"zeta", "1"}, {"Alpha", "2"}, {"alpha", "3"}};
    report.rate_hz = 29.97f;
    report.ratio = std::numeric_limits<double>::quiet_NaN();
    // The largest u64 goes out as decimal text in quotes, so a reader that keeps numbers as
    // doubles cannot round it.
    report.source_stamp_ns = 18446744073709551615u;
    report.levels = {-1, 0, 127};
    report.last.value = Takeoff{10.0, 2.5};
    const std::string text = to_text(report);
    EXPECT_EQ(text,
              R"({"attributes":{"Alpha":"2","alpha":"3","zeta":"1"},"rateHz":29.97,"ratio":null,)"
              R"("sourceStampNs":"18446744073709551615","epochNs":null,"levels":[-1,0,127],)"
              R"("last":{"kind":"takeoff","takeoffRelativeHeightM":10.0,"takeoffMaxVelocityMps":2.5}})");
    // The value tree widens the single-precision float; nothing else differs.
    const Json value = to_value(report);
    // 29.97f is 29.969999313354492 once widened to double; the byte writer spells the float before
    // widening, as 29.97.
    EXPECT_EQ(value_text(value),
              R"({"attributes":{"Alpha":"2","alpha":"3","zeta":"1"},"rateHz":29.969999313354492,"ratio":null,)"
              R"("sourceStampNs":"18446744073709551615","epochNs":null,"levels":[-1,0,127],)"
              R"("last":{"kind":"takeoff","takeoffRelativeHeightM":10.0,"takeoffMaxVelocityMps":2.5}})");
    EXPECT_TRUE(value["ratio"].is_null());
    EXPECT_TRUE(value["levels"][0].is_number_integer());
}

TEST(RecordWriting, WrittenRecordsReadBack) {
    Report report;
    // 0xff cannot occur in UTF-8, so the writer puts U+FFFD in its place and the text that is read
    // back differs from the one given.
    report.attributes = {{"k", "bad \xff byte"}};
    report.rate_hz = 0.1f;
    report.ratio = 2.0;
    report.source_stamp_ns = 7;
    report.epoch_ns = 0;
    report.last.value = CancelUavAction{ActionKind::emergency_kill, 3};
    const std::string text = to_text(report);
    EXPECT_EQ(to_text(report.last), R"({"kind":"cancelUavAction","actionKind":"emergencyKill","correlationId":3})");
    auto back = from_body<Report>(text);
    ASSERT_TRUE(back) << back.error().text();
    // ef bf bd is U+FFFD in UTF-8; the original is changed to what the round trip must yield
    // before the two are compared.
    report.attributes["k"] = "bad \xef\xbf\xbd byte";
    EXPECT_EQ(back.value(), report);
    // This field takes its count only as text: a bare 7 is refused though it would fit, and so is
    // "07" with its leading zero in the next check.
    EXPECT_EQ(value_fault<Report>(R"({"attributes":{},"rateHz":1,"ratio":1,"sourceStampNs":7})"),
              "invalid type: integer `7`, expected a text of decimal digits");
    EXPECT_EQ(value_fault<Report>(R"({"attributes":{},"rateHz":1,"ratio":1,"sourceStampNs":"07"})"),
              "invalid value: string \"07\", expected a text of decimal digits");
    // 1e39 is beyond the float range and raises no fault; the first one reported is 128, one above
    // the i8 limit of 127.
    EXPECT_EQ(value_fault<Report>(R"({"attributes":{},"rateHz":1e39,"ratio":1,"sourceStampNs":"1","epochNs":null,)"
                                  R"("levels":[128]})"),
              "invalid value: integer `128`, expected i8");
}


// Two variants with one payload type, as the status metrics have ("enum" and "text").
struct MetricValue {
    // Alternatives 1 and 2 have the same type, so std::get<std::string> would not compile and only
    // the index tells `enum` from `text`.
    std::variant<std::int64_t, std::string, std::string> value;
    bool operator==(const MetricValue&) const = default;
};
constexpr auto describe(type_tag<MetricValue>) {
    // The payloads must stand in the order of the variant's alternatives, because the reader
    // emplaces by position.
    return adjacently_tagged("TessnetSummaryMetricValue", "kind", "value", &MetricValue::value,
                             payload<std::int64_t>("int", "Int"), payload<std::string>("enum", "EnumToken"),
                             payload<std::string>("text", "TextValue"));
}

struct Sample {
    std::uint64_t data_size = 0;
    SharedBytes data_base64;
};
constexpr auto describe(type_tag<Sample>) {
    return record<Sample>("Sample", field("dataSize", &Sample::data_size), field("dataBase64", &Sample::data_base64));
}

TEST(RecordWriting, VariantsThatShareAPayloadTypeKeepTheirPosition) {
    MetricValue text;
    text.value.emplace<2>("ok");
    EXPECT_EQ(to_text(text), R"({"kind":"text","value":"ok"})");
    EXPECT_EQ(value_text(to_value(text)), R"({"kind":"text","value":"ok"})");
    auto back = from_body<MetricValue>(R"({"kind":"text","value":"ok"})");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back.value().value.index(), 2u);
    auto token = from_value<MetricValue>(json(R"(["enum","armed"])"));
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token.value().value.index(), 1u);
}

TEST(RecordWriting, SharedBytesAreWrittenAsPaddedBase64) {
    std::vector<std::uint8_t> payload{'f', 'o', 'o', 'b'};
    const std::uint8_t* bytes_before = payload.data();
    Sample whole{4, SharedBytes(std::move(payload))};
    EXPECT_EQ(whole.data_base64.view().data(), bytes_before);  // moved in, not copied
    // Base64 turns three bytes into four characters: `foo` gives Zm9v, and the lone `b` gives Yg
    // with two padding signs.
    EXPECT_EQ(to_text(whole), R"({"dataSize":4,"dataBase64":"Zm9vYg=="})");
    EXPECT_EQ(value_text(to_value(whole)), R"({"dataSize":4,"dataBase64":"Zm9vYg=="})");

    // A shorter view shares the buffer.
    const Sample head{4, whole.data_base64.first(3)};
    EXPECT_EQ(head.data_base64.view().data(), bytes_before);
    // dataSize is written as given, 4, though the view holds only three bytes; three bytes fill a
    // group, so no padding follows.
    EXPECT_EQ(to_text(head), R"({"dataSize":4,"dataBase64":"Zm9v"})");
    // Asking for more than there is gives the four bytes that exist.
    EXPECT_EQ(whole.data_base64.first(10).size(), 4u);
    EXPECT_EQ(to_text(Sample{}), R"({"dataSize":0,"dataBase64":""})");
}

}  // namespace
}  // namespace vantor::record
