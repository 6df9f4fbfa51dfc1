// JSON values kept as they came: any value, or an object whose keys keep their order.
#include <gtest/gtest.h>

#include "record/record.hpp"
#include "record/testing/read_paths.hpp"

namespace vantor::record {
namespace {

struct Envelope {
    std::string id;
    JsonObject args;
    // Null reads as none here, and none leaves the key out when written, unlike extra, which is
    // written as null.
    std::optional<JsonObject> data;
    nlohmann::ordered_json extra;
    bool operator==(const Envelope&) const = default;
};

constexpr auto describe(type_tag<Envelope>) {
    using R = Envelope;
    // The default for args must be an empty object, not a null value, since the member promises an
    // object; the bare envelope below checks this with is_object.
    return record<R>("Envelope", field("id", &R::id), field("args", &R::args).or_default([] { return JsonObject{}; }),
                     field("data", &R::data).omitted_when_none(),
                     field("extra", &R::extra).or_default([] { return nlohmann::ordered_json(); }));
}

TEST(RecordJsonMembers, KeepOrderOnBothPaths) {
    // The keys are deliberately out of alphabetical order, so a sorting container anywhere on the
    // way would show up in the written text.
    const std::string text = R"({"id":"a","args":{"z":1,"a":[1,{"k":null}],"m":"\u00e9"},"data":{"b":2,"a":1},"extra":[-1,2.5]})";
    const Envelope read = testing::read_both<Envelope>(text);
    EXPECT_EQ(value_text(read.args.value), R"({"z":1,"a":[1,{"k":null}],"m":"é"})");
    testing::expect_written(read, R"({"id":"a","args":{"z":1,"a":[1,{"k":null}],"m":"é"},"data":{"b":2,"a":1},"extra":[-1,2.5]})");
    const Envelope bare = testing::read_both<Envelope>(R"({"id":"b","data":null})");
    EXPECT_TRUE(bare.args.value.is_object());
    EXPECT_FALSE(bare.data);
    testing::expect_written(bare, R"({"id":"b","args":{},"extra":null})");
    // A repeated key inside a kept object keeps its first place and its last value.
    EXPECT_EQ(value_text(testing::read_both<Envelope>(R"({"id":"c","args":{"x":1,"y":2,"x":3}})").args.value),
              R"({"x":3,"y":2})");
}

TEST(RecordJsonMembers, AnObjectIsRequired) {
    EXPECT_EQ(testing::value_fault<Envelope>(R"({"id":"a","args":null})"), "invalid type: null, expected a map");
    // The body path adds the member's path and a position to the message; column 18 is the opening
    // bracket of the array.
    EXPECT_EQ(testing::body_fault<Envelope>(R"({"id":"a","args":[1]})"),
              "args: invalid type: sequence, expected a map at line 1 column 18");
    // The path reaches inside the kept object, and column 26 is the closing brace found where the
    // last letter of "true" was due.
    EXPECT_EQ(testing::body_fault<Envelope>(R"({"id":"a","data":{"x":tru}})"),
              "data.x: expected ident at line 1 column 26");
}

}  // namespace
}  // namespace vantor::record
