/*
 * Checks that ExactValue keeps JSON as it was sent, that Boxed lets a record hold its own type,
 * and that the indented writer lays text out exactly. The scalar cases run through exact_text,
 * which reads a body and writes it straight back. The record cases use Node, whose free-form plan
 * and self-referring next put nesting, null and missing members into one type.
 */
#include <gtest/gtest.h>

#include <string>

#include "record/record.hpp"
#include "record/testing/read_paths.hpp"

namespace probe_exact {

struct Node {
    std::string name;
    vantor::record::ExactValue plan;
    // Node is still incomplete here, so std::optional<Node> would not compile.
    vantor::record::Boxed<Node> next;
    bool operator==(const Node&) const = default;
};

// This stays in Node's own namespace: the readers call describe unqualified with type_tag<Node>,
// and the template argument is what brings this namespace into the lookup.
constexpr auto describe(vantor::record::type_tag<Node>) {
    using R = Node;
    using vantor::record::field;
    return vantor::record::record<R>("Node", field("name", &R::name), field("plan", &R::plan),
                                     field("next", &R::next));
}

}  // namespace probe_exact

namespace vantor::record {
namespace {

using probe_exact::Node;

std::string exact_text(std::string_view body) {
    // A body that cannot be read records a failure and yields an empty string, so the remaining
    // cases of the caller's loop still run.
    auto read = from_body<ExactValue>(body);
    EXPECT_TRUE(read) << body << ": " << (read ? "" : read.error().text());
    return read ? to_text(read.value()) : std::string();
}

TEST(ExactValue, KeepsOrderDigitsAndRespellsTheRest) {
    struct Case {
        std::string_view body;
        std::string_view written;
    };
    // Integers keep their digits at any length shown, while numbers with a fraction or exponent
    // are respelled, so 1E2 becomes 100.0. A repeated key keeps its first place and takes its last
    // value.
    const Case cases[] = {
        {R"({"z":1,"a":[true,null,"x"]})", R"({"z":1,"a":[true,null,"x"]})"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-0", "-0"},
        {"1.50", "1.5"},
        {"1E2", "100.0"},
        {"2.5e-7", "2.5e-7"},
        {R"("\u00e9\/\u0001")", "\"\xc3\xa9/\\u0001\""},
        {R"({"k":1,"j":2,"k":3})", R"({"k":3,"j":2})"},
        {" { } ", "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(exact_text(c.body), c.written) << c.body;
}

TEST(ExactValue, ValueFormHoldsWhatAJsonValueCan) {
    // The last number has thirty digits, too many for 64 bits, so the Json form holds a double and
    // 17 significant digits remain.
    auto read = from_body<ExactValue>(R"([1,-2,1.5,123456789012345678901234567890])");
    ASSERT_TRUE(read);
    EXPECT_EQ(value_text(to_value(read.value())), "[1,-2,1.5,1.2345678901234568e+29]");
}

TEST(Boxed, NestsAndReadsLikeAnOptional) {
    const auto node = testing::read_both<Node>(
        R"({"name":"a","plan":{"b":[1]},"next":{"name":"b","plan":null,"next":{"name":"c","plan":7}}})");
    ASSERT_TRUE(node.next.has_value());
    ASSERT_TRUE(node.next->next.has_value());
    EXPECT_FALSE(node.next->next->next.has_value());
    testing::expect_written(node,
        R"({"name":"a","plan":{"b":[1]},"next":{"name":"b","plan":null,"next":{"name":"c","plan":7,"next":null}}})");
    Node copy = node;
    // The change is made two links down, so the test fails if copying a Boxed shares the node
    // instead of copying it.
    copy.next->next->name = "changed";
    EXPECT_EQ(node.next->next->name, "c");
    EXPECT_FALSE(copy == node);
    // An absent plan is a fault although null is a valid plan; next may be absent.
    EXPECT_EQ(testing::body_message<Node>(R"({"name":"a"})"), "missing field `plan`");
}

TEST(PrettyText, TwoSpacesAColonBlankAndNoFinalNewline) {
    // Empty containers stay on one line, and the absent next is still written, as null.
    auto node = from_body<Node>(R"({"name":"a","plan":{"e":{},"l":[],"n":[1,{"x":"y"}]}})");
    ASSERT_TRUE(node);
    EXPECT_EQ(to_pretty_text(node.value()),
              "{\n"
              "  \"name\": \"a\",\n"
              "  \"plan\": {\n"
              "    \"e\": {},\n"
              "    \"l\": [],\n"
              "    \"n\": [\n"
              "      1,\n"
              "      {\n"
              "        \"x\": \"y\"\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"next\": null\n"
              "}");
    EXPECT_EQ(to_pretty_text(ExactValue{}), "null");
}

}  // namespace
}  // namespace vantor::record
