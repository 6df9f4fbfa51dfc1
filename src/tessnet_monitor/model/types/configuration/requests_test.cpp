/*
 * Pins down how the patch and apply requests are read from JSON and the exact text of each
 * refusal. Input arrives in two ways: as a body, whose faults carry an element path and a line and
 * column, and as a named argument of a desktop command, whose faults are wrapped with the argument
 * key and command name. Either form of a record is accepted, an object with named keys or an array
 * in the order of the describe function. The expected texts are compared whole, so renaming a
 * type, key or command changes them.
 */
#include "tessnet_monitor/model/types/configuration/requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::configuration {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

constexpr const char* patch_command = "tessnet_monitor_request_configuration_patch";

TEST(ConfigPatchRequest, ReadsWithTheEmptyVariantByDefault) {
    // Keys come in a different order than declared, variantId is missing and becomes empty, and
    // the unknown key "note" is passed over. The second update writes its value as a two-element
    // array of kind and content instead of an object.
    const auto request = read_both<TessnetConfigPatchRequest>(
        R"({"validateOnly":true,"updates":[{"path":"a","value":{"kind":"bool","value":true}},)"
        R"({"path":"b","value":["unset",null]}],"expectedRevision":"5","resourceId":"net",)"
        R"("connectionId":"c1","note":{"anything":[null]}})");
    EXPECT_EQ(request, (TessnetConfigPatchRequest{"c1",
                                                  "net",
                                                  "",
                                                  "5",
                                                  {{"a", TessnetConfigValue{true}},
                                                   {"b", TessnetConfigValue{std::monostate{}}}},
                                                  true}));
    // In the array form the position decides the field, so the variant must be given here to reach
    // the revision behind it.
    EXPECT_EQ(read_both<TessnetConfigPatchRequest>(R"(["c","r","w","7",[],false])"),
              (TessnetConfigPatchRequest{"c", "r", "w", "7", {}, false}));
}

TEST(ConfigPatchRequest, RefusesWithTheFirstFault) {
    // Each input is refused with one message only. Missing fields are named in declared order: an
    // object holding just validateOnly reports connectionId. The default of variantId covers a
    // missing key but not an explicit null, and a revision must be a text, so the number 1 is
    // refused.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"connectionId":"c","resourceId":"r","variantId":null,"expectedRevision":"1","updates":[],)"
         R"("validateOnly":false})",
         "invalid type: null, expected a string"},
        {R"({"connectionId":"c","resourceId":"r","expectedRevision":"1","updates":[]})",
         "missing field `validateOnly`"},
        {R"({"validateOnly":false})", "missing field `connectionId`"},
        {R"({"connectionId":"c","resourceId":"r","expectedRevision":1,"updates":[],"validateOnly":false})",
         "invalid type: integer `1`, expected a string"},
        {R"({"connectionId":"c","resourceId":"r","expectedRevision":"1","updates":{},"validateOnly":false})",
         "invalid type: map, expected a sequence"},
        {R"({"connectionId":"c","resourceId":"r","expectedRevision":"1","updates":[],"validateOnly":"no"})",
         "invalid type: string \"no\", expected a boolean"},
        // A short array names the number of values it holds, a passed-over default aside.
        {R"(["c","r"])",
         "invalid length 2, expected struct TessnetConfigPatchRequest with 6 elements"},
        {R"(["c","r","w"])",
         "invalid length 3, expected struct TessnetConfigPatchRequest with 6 elements"},
        {R"(["c"])", "invalid length 1, expected struct TessnetConfigPatchRequest with 6 elements"},
        {R"(["c","r","w","7",[],false,1])", "invalid length 7, expected fewer elements in array"},
        {R"("c")", "invalid type: string \"c\", expected struct TessnetConfigPatchRequest"},
    };
    // Streaming the input names the failing case, since the loop reports the same source line for
    // each of them.
    for (const auto& c : cases)
        EXPECT_EQ(value_fault<TessnetConfigPatchRequest>(c.input), c.message) << c.input;
}

TEST(ConfigPatchRequest, DesktopArgumentFaultsNameKeyAndCommand) {
    // The argument key itself is absent here, so the fault speaks of the key "request" and not of
    // a field.
    EXPECT_EQ(from_command<TessnetConfigPatchRequest>(patch_command, "request", parsed("{}"))
                  .error()
                  .text,
              "invalid args `request` for command `tessnet_monitor_request_configuration_patch`: "
              "command tessnet_monitor_request_configuration_patch missing required key request");
    // Now the key is there and the fault comes from the record: connectionId is read, so
    // resourceId is the first one missing.
    EXPECT_EQ(from_command<TessnetConfigPatchRequest>(patch_command, "request",
                                                      parsed(R"({"request":{"connectionId":"c"}})"))
                  .error()
                  .text,
              "invalid args `request` for command `tessnet_monitor_request_configuration_patch`: "
              "missing field `resourceId`");
    const auto read = from_command<TessnetConfigPatchRequest>(
        patch_command, "request", parsed(R"({"request":["c","r","","1",[],true]})"));
    // Stops the test on a failed read, because value() below needs a successful one.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read.value().validate_only);
}

TEST(ConfigPatchRequest, BodyFaultsCarryTheElementPathAndKind) {
    const std::string bad_update =
        R"({"connectionId":"c","resourceId":"r","expectedRevision":"1","validateOnly":false,)"
        R"("updates":[{"path":"a","value":{"kind":"int64","value":1.5}}]})";
    // Column 139 is the last character of 1.5: the first literal has 81 characters and the number
    // fills 58 to 60 of the second, counting from zero-free position 56 to 58 after it.
    auto read = from_body<TessnetConfigPatchRequest>(bad_update);
    ASSERT_FALSE(read);
    // The text is well-formed JSON with a wrong type in it, so this is not a syntax fault.
    EXPECT_FALSE(read.error().is_syntax());
    EXPECT_EQ(read.error().text(),
              "updates[0].value.value: invalid type: floating point `1.5`, expected i64 at line 1 "
              "column 139");
    // The connection id is missing too, but the bad kind is met first while reading and wins. The
    // index counts from zero, so the second update is updates[1], and column 93 is the closing
    // quote of "x".
    EXPECT_EQ(
        body_fault<TessnetConfigPatchRequest>(
            R"({"updates":[{"path":"a","value":{"kind":"bool","value":true}},{"path":"b","value":{"kind":"x"}}]})"),
        "updates[1].value.kind: unknown variant `x`, expected one of `bool`, `int64`, `double`, "
        "`string`, `stringList`, `doubleList`, `unset` at line 1 column 93");

    // The same seven-element array gives "invalid length 7" when read as a parsed value. Read from
    // a body, the surplus element at column 27 is a syntax fault instead.
    auto trailing = from_body<TessnetConfigPatchRequest>(R"(["c","r","w","7",[],false,1])");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().is_syntax());
    EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 27");
    // A repeated key is refused even with an equal value. Column 34 closes the second
    // "connectionId", so the fault comes before its value is read and before other fields are
    // found missing.
    EXPECT_EQ(body_fault<TessnetConfigPatchRequest>(R"({"connectionId":"c","connectionId":"c"})"),
              "duplicate field `connectionId` at line 1 column 34");
}

TEST(ConfigApplyRequest, ReadsThreeTextsAndNothingElse) {
    // The apply request has no field with a default, so all three texts must be present in either
    // form.
    EXPECT_EQ(read_both<TessnetConfigApplyRequest>(
                  R"({"connectionId":"c","resourceId":"r","expectedRevision":"5"})"),
              (TessnetConfigApplyRequest{"c", "r", "5"}));
    EXPECT_EQ(read_both<TessnetConfigApplyRequest>(R"(["c","r","5"])"),
              (TessnetConfigApplyRequest{"c", "r", "5"}));
    EXPECT_EQ(value_fault<TessnetConfigApplyRequest>(
                  R"({"connectionId":"c","resourceId":"r","expectedRevision":5})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(
        value_fault<TessnetConfigApplyRequest>(R"({"resourceId":"r","expectedRevision":"5"})"),
        "missing field `connectionId`");
    // Nothing is passed over here, so the two values present are counted against three fields.
    EXPECT_EQ(value_fault<TessnetConfigApplyRequest>(R"(["c","r"])"),
              "invalid length 2, expected struct TessnetConfigApplyRequest with 3 elements");
    // The key "request" exists but holds null, which is a type fault of the record and not a
    // missing key.
    EXPECT_EQ(from_command<TessnetConfigApplyRequest>("tessnet_monitor_request_configuration_apply",
                                                      "request", parsed(R"({"request":null})"))
                  .error()
                  .text,
              "invalid args `request` for command `tessnet_monitor_request_configuration_apply`: "
              "invalid type: null, expected struct TessnetConfigApplyRequest");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::configuration
