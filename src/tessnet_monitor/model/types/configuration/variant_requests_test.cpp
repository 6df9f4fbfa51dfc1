/*
 * Checks reading of the five variant requests along three routes: a JSON body, an already parsed
 * value, and the arguments of a desktop command. The first test covers accepted input in object
 * and array form, and the others compare exact fault texts. The routes word some faults
 * differently: a body adds path and position, a command adds its own name and the argument's, and
 * a surplus array element is a syntax error only in a body.
 */
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::configuration {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

using Source = TessnetConfigVariantSource;

TEST(ConfigVariantRequests, ReadEveryRecordInBothForms) {
    // Keys may come in any order, and the unknown `x` is skipped with its nested content.
    EXPECT_EQ(
        read_both<TessnetConfigVariantRequest>(R"({"resourceId":"r","x":[{}],"connectionId":"c"})"),
        (TessnetConfigVariantRequest{"c", "r"}));
    EXPECT_EQ(read_both<TessnetConfigVariantRequest>(R"(["c","r"])"),
              (TessnetConfigVariantRequest{"c", "r"}));
    EXPECT_EQ(read_both<TessnetConfigVariantCreateRequest>(
                  R"({"connectionId":"c","resourceId":"r","variantId":"v","source":"active",)"
                  R"("expectedActiveRevision":"3"})"),
              (TessnetConfigVariantCreateRequest{"c", "r", "v", Source::active, "3"}));
    // An enumeration value may also be an object with one key and a null, even inside the array
    // form.
    EXPECT_EQ(read_both<TessnetConfigVariantCreateRequest>(R"(["c","r","v",{"default":null},"3"])"),
              (TessnetConfigVariantCreateRequest{"c", "r", "v", Source::default_values, "3"}));
    // The revisions differ, 8 and 3, so a mix-up of the two neighbouring strings would fail here.
    EXPECT_EQ(read_both<TessnetConfigVariantSaveCurrentRequest>(R"(["c","r","v","8","3"])"),
              (TessnetConfigVariantSaveCurrentRequest{"c", "r", "v", "8", "3"}));
    EXPECT_EQ(
        read_both<TessnetConfigVariantActivateRequest>(
            R"({"connectionId":"c","resourceId":"r","variantId":"","expectedActiveRevision":"3"})"),
        (TessnetConfigVariantActivateRequest{"c", "r", "", "3"}));
    // Empty strings are accepted in all four places: reading asks that the keys are present and
    // leaves the content to others.
    EXPECT_EQ(read_both<TessnetConfigVariantDeleteRequest>(
                  R"({"connectionId":"","resourceId":"","variantId":"","expectedRevision":""})"),
              (TessnetConfigVariantDeleteRequest{"", "", "", ""}));
}

TEST(ConfigVariantRequests, RefuseWithTheReadersTexts) {
    // Left open right after `"source":`, so each case below adds a source and closes the object.
    // Adding `"active"}` gives a complete object that lacks just the revision.
    const std::string create_without_revision =
        R"({"connectionId":"c","resourceId":"r","variantId":"v","source":)";
    // The inputs are std::string because they are joined at run time; a const char* into the
    // joined text would dangle. The cases show that a source is matched by exact case, that its
    // object form needs exactly one key holding null, and that it has no array form. A null
    // revision is a wrong type, not a missing field.
    const struct {
        std::string input;
        const char* message;
    } create_cases[] = {
        {create_without_revision + R"("active"})", "missing field `expectedActiveRevision`"},
        {create_without_revision + R"("active","expectedActiveRevision":null})",
         "invalid type: null, expected a string"},
        {create_without_revision + R"("Active","expectedActiveRevision":"1"})",
         "unknown variant `Active`, expected `default` or `active`"},
        {create_without_revision +
             R"({"active":null,"default":null},"expectedActiveRevision":"1"})",
         "invalid value: map, expected map with a single key"},
        {create_without_revision + R"({},"expectedActiveRevision":"1"})",
         "invalid value: map, expected map with a single key"},
        {create_without_revision + R"({"active":1},"expectedActiveRevision":"1"})",
         "invalid type: integer `1`, expected unit"},
        {create_without_revision + R"(2,"expectedActiveRevision":"1"})",
         "invalid type: integer `2`, expected enum TessnetConfigVariantSource"},
        {create_without_revision + R"(["active"],"expectedActiveRevision":"1"})",
         "invalid type: sequence, expected enum TessnetConfigVariantSource"},
        {R"(["c","r","v","active"])",
         "invalid length 4, expected struct TessnetConfigVariantCreateRequest with 5 elements"},
    };
    for (const auto& c : create_cases) {
        EXPECT_EQ(value_fault<TessnetConfigVariantCreateRequest>(c.input), c.message) << c.input;
    }
    // Too few and too many elements read differently: `["c"]` names the struct and the two
    // elements it wants, while `["c","r","x"]` reports only that fewer were expected.
    const struct {
        const char* input;
        const char* message;
    } list_cases[] = {
        {R"(["c"])",
         "invalid length 1, expected struct TessnetConfigVariantRequest with 2 elements"},
        {R"(["c","r","x"])", "invalid length 3, expected fewer elements in array"},
        {R"({"connectionId":"c","resourceId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"connectionId":"c"})", "missing field `resourceId`"},
        {"7", "invalid type: integer `7`, expected struct TessnetConfigVariantRequest"},
    };
    for (const auto& c : list_cases) {
        EXPECT_EQ(value_fault<TessnetConfigVariantRequest>(c.input), c.message) << c.input;
    }
    EXPECT_EQ(
        value_fault<TessnetConfigVariantSaveCurrentRequest>("[]"),
        "invalid length 0, expected struct TessnetConfigVariantSaveCurrentRequest with 5 elements");
    EXPECT_EQ(
        value_fault<TessnetConfigVariantActivateRequest>(R"(["c","r","v"])"),
        "invalid length 3, expected struct TessnetConfigVariantActivateRequest with 4 elements");
    EXPECT_EQ(value_fault<TessnetConfigVariantDeleteRequest>("true"),
              "invalid type: boolean `true`, expected struct TessnetConfigVariantDeleteRequest");
    // Four keys are missing, and the one named is the first of them in the order of the
    // description.
    EXPECT_EQ(value_fault<TessnetConfigVariantSaveCurrentRequest>(R"({"connectionId":"c"})"),
              "missing field `resourceId`");
}

TEST(ConfigVariantRequests, BodyPathFaults) {
    // Two equal keys are still two.
    EXPECT_EQ(body_fault<TessnetConfigVariantCreateRequest>(R"({"variantId":"v","variantId":"v"})"),
              "duplicate field `variantId` at line 1 column 28");
    // The revision is missing too, but the bad source is met first. Column 70 is the closing quote
    // of `"Active"`.
    EXPECT_EQ(
        body_fault<TessnetConfigVariantCreateRequest>(
            R"({"connectionId":"c","resourceId":"r","variantId":"v","source":"Active"})"),
        "source: unknown variant `Active`, expected `default` or `active` at line 1 column 70");
    auto extra = from_body<TessnetConfigVariantRequest>(R"(["c","r","x"])");
    // ASSERT ends the test here if the read succeeded, because the next lines take the error out
    // of the result.
    ASSERT_FALSE(extra);
    // After two elements the body reader expects the closing bracket. It finds the third element
    // at column 10 and reports a syntax error, where a parsed value gives `invalid length 3`.
    EXPECT_TRUE(extra.error().is_syntax());
    EXPECT_EQ(extra.error().text(), "trailing characters at line 1 column 10");
    // The source names itself when it is neither a string nor an object, on this path too.
    auto number = from_body<TessnetConfigVariantCreateRequest>(R"({"source":2})");
    ASSERT_FALSE(number);
    // The JSON itself is well formed, so this fault is about the data and not the syntax.
    EXPECT_FALSE(number.error().is_syntax());
    EXPECT_EQ(number.error().text(),
              "source: invalid type: integer `2`, expected enum TessnetConfigVariantSource at line 1 "
              "column 11");
    // Column 14 is the last letter of `true`, as column 11 above is the digit itself.
    EXPECT_EQ(body_fault<TessnetConfigVariantCreateRequest>(R"({"source":true})"),
              "source: invalid type: boolean `true`, expected enum TessnetConfigVariantSource at line 1 "
              "column 14");
    // The object form of the source is accepted, so the fault moves on to the first missing key.
    EXPECT_EQ(body_message<TessnetConfigVariantCreateRequest>(R"({"source":{"active":null}})"),
              "missing field `connectionId`");
}

TEST(ConfigVariantRequests, DesktopArgumentFaults) {
    // The request sits under its argument name in the command's arguments. The reader's own
    // message follows a prefix naming the argument and the command.
    EXPECT_EQ(
        from_command<TessnetConfigVariantRequest>(
            "tessnet_monitor_request_configuration_variant_list", "request",
            parsed(R"({"request":["c","r","x"]})"))
            .error()
            .text,
        "invalid args `request` for command `tessnet_monitor_request_configuration_variant_list`: "
        "invalid length 3, expected fewer elements in array");
    // With no `request` key at all there is nothing to read, so the text after the prefix names
    // the command again and the missing key.
    EXPECT_EQ(from_command<TessnetConfigVariantDeleteRequest>(
                  "tessnet_monitor_request_configuration_variant_delete", "request", parsed("{}"))
                  .error()
                  .text,
              "invalid args `request` for command "
              "`tessnet_monitor_request_configuration_variant_delete`: "
              "command tessnet_monitor_request_configuration_variant_delete missing required key "
              "request");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::configuration
