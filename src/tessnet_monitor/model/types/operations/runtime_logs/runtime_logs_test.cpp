/*
 * Pins how the runtime-log records cross the JSON boundary. The read request is taken from a body,
 * from a parsed value and from a command payload, which must agree on good input and differ in the
 * context their faults carry. The summary and content records are written both directly to text
 * and through a JSON value, and both ways must give the same bytes. Integer limits, fault kinds,
 * columns and the nesting limit are checked exactly, so a change in the record library can show up
 * here too.
 */
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessnet_monitor::model::types::operations::runtime_logs {
namespace {

using vantor::record::BodyFault;
using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::from_value;
using vantor::record::parse_json;
using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::value_text;
using Json = nlohmann::ordered_json;

// from_command quotes this name in its faults, so the expected texts below repeat it.
constexpr const char* command = "tessnet_monitor_request_runtime_log_read";

Json json(std::string_view text) { return parse_json(text).value(); }

TEST(RuntimeLogReadRequest, ReadsOnEveryPath) {
    // The cursor is the largest 64-bit unsigned value. A double has 53 bits of precision and would
    // round it, so equality shows that the digits are read as an integer throughout. A max_bytes
    // of 0 is read like any other value.
    const TessnetRuntimeLogReadRequest expected{"c", "r", 18446744073709551615u, 0};
    // The keys are out of field order, and the unknown note holds nested values that must be
    // skipped whole.
    const char* object = R"({"maxBytes":0,"note":[1,{"x":null}],"cursor":18446744073709551615,)"
                         R"("runtimeId":"r","connectionId":"c"})";
    EXPECT_EQ(from_body<TessnetRuntimeLogReadRequest>(object).value(), expected);
    EXPECT_EQ(from_value<TessnetRuntimeLogReadRequest>(json(object)).value(), expected);
    // The same object is wrapped under "request", the argument key, so all three entries are
    // compared against one expected record.
    EXPECT_EQ(from_command<TessnetRuntimeLogReadRequest>(command, "request", json(std::string(R"({"request":)") +
                                                                                   object + "}"))
                  .value(),
              expected);
    const char* array = R"(["c","r",18446744073709551615,0])";
    EXPECT_EQ(from_body<TessnetRuntimeLogReadRequest>(array).value(), expected);
    EXPECT_EQ(from_value<TessnetRuntimeLogReadRequest>(json(array)).value(), expected);
    // Whitespace around the document is allowed. 4294967295 is the largest maxBytes that fits 32
    // bits; one more is refused in BodyFaults.
    EXPECT_EQ(from_body<TessnetRuntimeLogReadRequest>(" \r\n[\"c\",\"r\",1,4294967295]\t\n").value(),
              (TessnetRuntimeLogReadRequest{"c", "r", 1, 4294967295u}));
}

TEST(RuntimeLogReadRequest, ArgumentFaults) {
    // An absent request and a null one are different faults: the first is a missing key, the
    // second a value of the wrong type. With just runtimeId given, three fields are missing and
    // connectionId, the first in field order, is reported.
    const struct {
        const char* payload;
        const char* text;
    } cases[] = {
        {"{}",
         "invalid args `request` for command `tessnet_monitor_request_runtime_log_read`: "
         "command tessnet_monitor_request_runtime_log_read missing required key request"},
        {R"({"request":null})",
         "invalid args `request` for command `tessnet_monitor_request_runtime_log_read`: "
         "invalid type: null, expected struct TessnetRuntimeLogReadRequest"},
        {R"({"request":{"runtimeId":"r"}})",
         "invalid args `request` for command `tessnet_monitor_request_runtime_log_read`: "
         "missing field `connectionId`"},
        {R"({"request":["c","r",1]})",
         "invalid args `request` for command `tessnet_monitor_request_runtime_log_read`: "
         "invalid length 3, expected struct TessnetRuntimeLogReadRequest with 4 elements"},
        {R"({"request":["c","r",1,2,3]})",
         "invalid args `request` for command `tessnet_monitor_request_runtime_log_read`: "
         "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto read = from_command<TessnetRuntimeLogReadRequest>(command, "request", json(c.payload));
        ASSERT_FALSE(read) << c.payload;
        EXPECT_EQ(read.error().text, c.text) << c.payload;
    }
}

TEST(RuntimeLogReadRequest, BodyFaults) {
    // A column points at the last character read when the fault was found. In the first row
    // "cursor": ends at column 45, so -1 ends at 47; a missing field is reported at the closing
    // brace, and a repeated key at the end of its second occurrence, column 34. Integer fields
    // refuse 1.0 although it is whole.
    const struct {
        const char* body;
        // The kind does not follow from the length alone: an array of three elements is a data
        // fault, but one of five is a syntax fault, because the reader has its four values and
        // then meets more text instead of the closing bracket.
        BodyFault fault;
        const char* text;
    } cases[] = {
        {R"({"connectionId":"c","runtimeId":"r","cursor":-1,"maxBytes":1})", BodyFault::data,
         "cursor: invalid value: integer `-1`, expected u64 at line 1 column 47"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":1.5,"maxBytes":1})", BodyFault::data,
         "cursor: invalid type: floating point `1.5`, expected u64 at line 1 column 48"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":1.0})", BodyFault::data,
         "maxBytes: invalid type: floating point `1.0`, expected u32 at line 1 column 61"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":-1})", BodyFault::data,
         "maxBytes: invalid value: integer `-1`, expected u32 at line 1 column 60"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":4294967296})", BodyFault::data,
         "maxBytes: invalid value: integer `4294967296`, expected u32 at line 1 column 68"},
        {R"({"connectionId":"c"})", BodyFault::data, "missing field `runtimeId` at line 1 column 20"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0})", BodyFault::data,
         "missing field `maxBytes` at line 1 column 47"},
        {R"({"connectionId":"c","connectionId":"d"})", BodyFault::data,
         "duplicate field `connectionId` at line 1 column 34"},
        {R"(["c","r",1])", BodyFault::data,
         "invalid length 3, expected struct TessnetRuntimeLogReadRequest with 4 elements at line 1 column 11"},
        {R"(["c","r",1,2,3])", BodyFault::syntax, "trailing characters at line 1 column 14"},
        {R"(["c","r",1,2,])", BodyFault::syntax, "trailing comma at line 1 column 14"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":1} x)", BodyFault::syntax,
         "trailing characters at line 1 column 62"},
        {R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":1)", BodyFault::end_of_input,
         "EOF while parsing an object at line 1 column 59"},
        {"\"request\"", BodyFault::data,
         "invalid type: string \"request\", expected struct TessnetRuntimeLogReadRequest at line 1 column 9"},
    };
    for (const auto& c : cases) {
        auto read = from_body<TessnetRuntimeLogReadRequest>(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().text(), c.text) << c.body;
        // The kind is checked apart from the text, since the text does not state it.
        EXPECT_EQ(read.error().fault, c.fault) << c.body;
    }
}

TEST(RuntimeLogReadRequest, NestingUnderAnUnknownKeyIsLimited) {
    // Builds a request that is complete before the unknown key x, whose value is the given number
    // of arrays inside one another. Nothing but the depth can make it fail.
    auto body = [](std::size_t arrays) {
        return R"({"connectionId":"c","runtimeId":"r","cursor":0,"maxBytes":1,"x":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    // The request object counts as a level too: with 126 arrays the depth is 127 and passes, with
    // 127 it is 128 and is refused. The limit holds although x is skipped and its value is not
    // kept.
    EXPECT_TRUE(from_body<TessnetRuntimeLogReadRequest>(body(126)));
    auto deep = from_body<TessnetRuntimeLogReadRequest>(body(127));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    EXPECT_EQ(deep.error().path_text(), "x");
    EXPECT_TRUE(deep.error().is_syntax());
}

TEST(RuntimeLogSummary, WritesEveryKeyInOrder) {
    TessnetRuntimeLogSummary summary{"rt-1", "mapping", "Mapping", "running", 1700000000000000000u, 0, std::nullopt,
                                     "ok"};
    // An absent exit code is written as null, so the key is present in either case. The start time
    // keeps all its digits as a JSON number.
    const char* expected =
        R"({"runtimeId":"rt-1","featureName":"mapping","title":"Mapping","state":"running",)"
        R"("startedAtNs":1700000000000000000,"finishedAtNs":0,"exitCode":null,"message":"ok"})";
    EXPECT_EQ(to_text(summary), expected);
    // Going through a JSON value must not reorder the keys, which holds because ordered_json keeps
    // them as inserted.
    EXPECT_EQ(value_text(to_value(summary)), expected);
    // Once set, the code replaces null with a plain number, and a negative one keeps its sign.
    summary.exit_code = -2;
    EXPECT_EQ(to_text(summary),
              R"({"runtimeId":"rt-1","featureName":"mapping","title":"Mapping","state":"running",)"
              R"("startedAtNs":1700000000000000000,"finishedAtNs":0,"exitCode":-2,"message":"ok"})");
}

TEST(RuntimeLogContent, WritesEveryKeyInOrderAndListsAsArrays) {
    // The content holds a real newline and real quotes; the raw string below expects them as JSON
    // escapes.
    const std::vector<TessnetRuntimeLogContent> contents{
        {"rt-1", "line 1\nline \"2\"", 42, true, false, 1700000000123u}};
    const char* expected =
        R"([{"runtimeId":"rt-1","content":"line 1\nline \"2\"","nextCursor":42,"truncated":true,"eof":false,)"
        R"("updatedAtMs":1700000000123}])";
    EXPECT_EQ(to_text(contents), expected);
    EXPECT_EQ(value_text(to_value(contents)), expected);
    // An empty list must be written as an array and not as null, so a receiver can iterate over it
    // without a special case.
    EXPECT_EQ(to_text(std::vector<TessnetRuntimeLogContent>{}), "[]");
    EXPECT_EQ(to_text(std::vector<TessnetRuntimeLogSummary>{}), "[]");
    // A default-constructed JSON value is null, so the value path is checked for an array even
    // when no element was added.
    EXPECT_TRUE(to_value(std::vector<TessnetRuntimeLogSummary>{}).is_array());
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations::runtime_logs
