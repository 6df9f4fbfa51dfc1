/*
 * Checks how a configuration value, a path paired with a value, a field schema, a resource and two
 * enumerations go to and from JSON. The readable types are read from body text and from an already
 * parsed value, and the table of refusals holds both paths to the same message. Writing is
 * compared as exact text, so key order, number spelling and left-out keys all count. Paths and
 * columns are checked on the body path alone.
 */
#include "tessnet_monitor/model/types/configuration/values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::configuration {
namespace {

using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::expect_written;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// The one value without data, shared by the tests for reading, for field values and for schema
// defaults.
const TessnetConfigValue unset{std::monostate{}};

TEST(ConfigValue, ReadsEveryKindInEitherKeyOrder) {
    // The value comes before its kind here, so the C++ type cannot be chosen until the second key
    // has been seen.
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"value":5,"kind":"int64"})"),
              TessnetConfigValue{std::int64_t{5}});
    // The kind decides the type, not the number's spelling: 5 is an integer under `int64` above
    // and 5.0 under `double`.
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"kind":"double","value":5})"),
              TessnetConfigValue{5.0});
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"kind":"bool","value":false})"),
              TessnetConfigValue{false});
    // An unknown key such as `note` is skipped, not refused.
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"kind":"string","value":"a","note":1})"),
              TessnetConfigValue{std::string("a")});
    // The array form holds the kind first and the value second. The extra parentheses keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(read_both<TessnetConfigValue>(R"(["stringList",["a","b"]])"),
              (TessnetConfigValue{std::vector<std::string>{"a", "b"}}));
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"kind":"doubleList","value":[1,2.5]})"),
              (TessnetConfigValue{std::vector<double>{1.0, 2.5}}));
    // A kind may also be an object with one key and a null. The number is -2^63, the lowest int64,
    // and must arrive without passing through a float.
    EXPECT_EQ(
        read_both<TessnetConfigValue>(R"({"kind":{"int64":null},"value":-9223372036854775808})"),
        TessnetConfigValue{std::numeric_limits<std::int64_t>::min()});
    // 2^63 - 1, the highest int64; one more is refused in the next test.
    EXPECT_EQ(read_both<TessnetConfigValue>(R"({"kind":"int64","value":9223372036854775807})"),
              TessnetConfigValue{std::numeric_limits<std::int64_t>::max()});
    // An object of kind `unset` may leave out `value` or give null, in either order. The array
    // form still spells out the null as its second element.
    for (const char* text : {R"({"kind":"unset"})", R"({"kind":"unset","value":null})",
                             R"({"value":null,"kind":"unset"})", R"(["unset",null])"}) {
        EXPECT_EQ(read_both<TessnetConfigValue>(text), unset) << text;
    }
}

// Kinds are matched exactly, so `Bool` is unknown. A missing `value` is a fault for `bool` though
// not for `unset`, and the array form needs two elements even for `unset`: `["unset"]` is refused
// with length 1.
TEST(ConfigValue, RefusesWithTheReadersTexts) {
    // A fraction or an exponent makes a number floating point even when it is whole: 5.0 and 1e3
    // are both refused as int64, the second shown as `1000.0`. 9223372036854775808 is one above
    // the int64 limit but still read as an integer, so the fault is an invalid value and not an
    // invalid type.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"kind":"int64","value":5.0})", "invalid type: floating point `5.0`, expected i64"},
        {R"({"kind":"int64","value":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"kind":"int64","value":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        // Below the range a JSON reader has only a float.
        {R"({"kind":"int64","value":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {R"({"kind":"bool","value":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"kind":"string","value":5})", "invalid type: integer `5`, expected a string"},
        {R"({"kind":"stringList","value":["a",1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"kind":"doubleList","value":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"kind":"bool"})", "missing field `value`"},
        {R"({"value":true})", "missing field `kind`"},
        {R"({"kind":"Bool","value":true})",
         "unknown variant `Bool`, expected one of `bool`, `int64`, `double`, `string`, "
         "`stringList`, `doubleList`, `unset`"},
        {R"({"kind":true,"value":true})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"kind":"unset","value":0})",
         "invalid type: integer `0`, expected unit variant TessnetConfigValue::Unset"},
        {"[]", "invalid length 0, expected adjacently tagged enum TessnetConfigValue"},
        {R"(["unset"])", "invalid length 1, expected adjacently tagged enum TessnetConfigValue"},
        {R"("int64")",
         "invalid type: string \"int64\", expected adjacently tagged enum TessnetConfigValue"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetConfigValue>(c.input), c.message) << c.input;
        // The text is compared without path or position here; body_fault, used for field values
        // below, includes both.
        EXPECT_EQ(body_message<TessnetConfigValue>(c.input), c.message) << c.input;
    }
    EXPECT_TRUE(body_message<TessnetConfigValue>(R"({"kind":"int64","value":9223372036854775808})")
                    .starts_with("invalid value: "));
    // Repeats are seen on the body path only; a parsed value has already kept the last.
    EXPECT_EQ(body_message<TessnetConfigValue>(R"({"kind":"bool","kind":"bool","value":true})"),
              "duplicate field `kind`");
    EXPECT_EQ(body_message<TessnetConfigValue>(R"({"kind":"bool","value":true,"value":false})"),
              "duplicate field `value`");
}

TEST(ConfigValue, WritesKindFirstAndValueByItsType) {
    // A double keeps its fraction when written, so 5 comes out as 5.0.
    expect_written(read_both<TessnetConfigValue>(R"({"kind":"double","value":5})"),
                   R"({"kind":"double","value":5.0})");
    // A null given on input is not echoed: `unset` writes its kind alone.
    expect_written(read_both<TessnetConfigValue>(R"({"kind":"unset","value":null})"),
                   R"({"kind":"unset"})");
    expect_written(TessnetConfigValue{std::numeric_limits<std::int64_t>::min()},
                   R"({"kind":"int64","value":-9223372036854775808})");
    // JSON has no infinity, so that element becomes null and the list keeps its length.
    expect_written(
        TessnetConfigValue{std::vector<double>{1, 0.1, std::numeric_limits<double>::infinity()}},
        R"({"kind":"doubleList","value":[1.0,0.1,null]})");
    // An empty list is still a value and writes `[]`, unlike `unset`, which leaves the key out.
    expect_written(TessnetConfigValue{std::vector<std::string>{}},
                   R"({"kind":"stringList","value":[]})");
    expect_written(TessnetConfigValue{true}, R"({"kind":"bool","value":true})");
}

TEST(ConfigFieldValue, ReadsPathAndValueAndCarriesThePathOfAFault) {
    // The two forms can be mixed: this object holds its value as an array. The unknown `x` is
    // skipped together with the object in it.
    EXPECT_EQ(
        read_both<TessnetConfigFieldValue>(R"({"value":["int64",7],"x":{},"path":"net.port"})"),
        (TessnetConfigFieldValue{"net.port", TessnetConfigValue{std::int64_t{7}}}));
    EXPECT_EQ(read_both<TessnetConfigFieldValue>(R"(["p",{"kind":"unset"}])"),
              (TessnetConfigFieldValue{"p", unset}));
    EXPECT_EQ(value_fault<TessnetConfigFieldValue>(R"({"value":{"kind":"unset"}})"),
              "missing field `path`");
    // A missing `value` is a fault; it is not read as `unset`.
    EXPECT_EQ(value_fault<TessnetConfigFieldValue>(R"({"path":"p"})"), "missing field `value`");
    EXPECT_EQ(value_fault<TessnetConfigFieldValue>(R"({"path":1,"value":{"kind":"unset"}})"),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(value_fault<TessnetConfigFieldValue>(R"(["p"])"),
              "invalid length 1, expected struct TessnetConfigFieldValue with 2 elements");
    EXPECT_EQ(value_fault<TessnetConfigFieldValue>("null"),
              "invalid type: null, expected struct TessnetConfigFieldValue");
    // The path joins the outer `value` key and the one inside it. Column 47 is the last character
    // of 1.5.
    EXPECT_EQ(
        body_fault<TessnetConfigFieldValue>(R"({"path":"p","value":{"kind":"int64","value":1.5}})"),
        "value.value: invalid type: floating point `1.5`, expected i64 at line 1 column 47");
    // Column 35 is the closing quote of the kind, so the fault is placed there and not at the
    // inner value after it.
    EXPECT_EQ(
        body_fault<TessnetConfigFieldValue>(R"({"path":"p","value":{"kind":"Int64","value":1}})"),
        "value.kind: unknown variant `Int64`, expected one of `bool`, `int64`, `double`, `string`, "
        "`stringList`, `doubleList`, `unset` at line 1 column 35");
}

TEST(ConfigFieldSchema, WritesFifteenKeysAndTheDefaultOnlyWhenThereIsOne) {
    // Four members are set and the rest keep their defaults, so the expected text also fixes
    // those: empty strings, false flags, null limits and no choices.
    TessnetConfigFieldSchema schema;
    schema.path = "net.port";
    schema.title = "Port";
    schema.value_type = TessnetConfigValueType::int64;
    schema.update_policy = TessnetConfigUpdatePolicy::endpoint_restart;
    // An absent limit is written as null, but an absent default leaves out `defaultValue`
    // altogether, which gives the fifteen keys.
    expect_written(schema,
                   R"({"path":"net.port","groupPath":"","title":"Port","description":"",)"
                   R"("valueType":"int64","required":false,"readOnly":false,"sensitive":false,)"
                   R"("minimum":null,"maximum":null,"validationPattern":"","choices":[],)"
                   R"("updatePolicy":"endpointRestart","unit":"","advanced":false})");

    schema.group_path = "net";
    schema.value_type = TessnetConfigValueType::double_list;
    schema.required = true;
    schema.read_only = true;
    schema.sensitive = true;
    // Limits are written as doubles, so 1 becomes 1.0.
    schema.minimum = 1;
    schema.maximum = 65535.5;
    schema.validation_pattern = "^[0-9]+$";
    // Writing does not compare a choice with value_type: this int64 choice goes out unchanged
    // under `doubleList`.
    schema.choices = {{TessnetConfigValue{std::int64_t{80}}, "http"}};
    schema.update_policy = TessnetConfigUpdatePolicy::rebuild_required;
    schema.unit = "s";
    // A default of kind `unset` is still a default, so `defaultValue` appears as a sixteenth key,
    // between `unit` and `advanced`.
    schema.default_value = unset;
    schema.advanced = true;
    expect_written(schema,
                   R"({"path":"net.port","groupPath":"net","title":"Port","description":"",)"
                   R"("valueType":"doubleList","required":true,"readOnly":true,"sensitive":true,)"
                   R"("minimum":1.0,"maximum":65535.5,"validationPattern":"^[0-9]+$",)"
                   R"("choices":[{"value":{"kind":"int64","value":80},"label":"http"}],)"
                   R"("updatePolicy":"rebuildRequired","unit":"s","defaultValue":{"kind":"unset"},)"
                   R"("advanced":true})");
}

TEST(ConfigEnumerations, WriteTheirCamelCaseValues) {
    // `bool_` and `double_` end in an underscore because the bare words are C++ keywords; the
    // written names drop it.
    const std::vector<TessnetConfigValueType> types = {
        TessnetConfigValueType::bool_,       TessnetConfigValueType::int64,
        TessnetConfigValueType::double_,     TessnetConfigValueType::string,
        TessnetConfigValueType::string_list, TessnetConfigValueType::double_list};
    expect_written(types, R"(["bool","int64","double","string","stringList","doubleList"])");
    const std::vector<TessnetConfigUpdatePolicy> policies = {
        TessnetConfigUpdatePolicy::hot_reload,       TessnetConfigUpdatePolicy::component_restart,
        TessnetConfigUpdatePolicy::endpoint_restart, TessnetConfigUpdatePolicy::device_reboot,
        TessnetConfigUpdatePolicy::manual,           TessnetConfigUpdatePolicy::rebuild_required};
    // The names are expected in the order of the list above, so a name tied to the wrong policy
    // shows up here.
    expect_written(policies, R"(["hotReload","componentRestart","endpointRestart","deviceReboot",)"
                             R"("manual","rebuildRequired"])");
}

TEST(ConfigResource, WritesEveryKeyInOrder) {
    // The flags alternate between true and false, so exchanging two neighbouring values would
    // change the text. The quotes in the description must come out escaped.
    expect_written(
        TessnetConfigResource{"net", "Network", "Links \"and\" ports", true, false, true, false},
        R"({"id":"net","title":"Network","description":"Links \"and\" ports",)"
        R"("readable":true,"writable":false,"applySupported":true,"variantsSupported":false})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::configuration
