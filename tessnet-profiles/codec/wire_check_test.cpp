// Decode refusals and their texts, through the public decode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet/profiles/testing/codec_test.pb.h"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace mobility = org::tessnet::mobility::v1;
namespace shell = org::tessnet::shell::v1;
namespace telemetry = org::tessnet::telemetry::v1;
using vantor::testing::from_hex;

// The tables and checks below hold only what follows this prefix.
constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

// Gives a factory with one common return type, so that a single table can hold cases for different
// message classes, each decoded into a fresh message.
template <typename M>
std::unique_ptr<google::protobuf::Message> make() {
    return std::make_unique<M>();
}

TEST(WireCheck, RefusalTexts) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<google::protobuf::Message>()> message;
        std::string hex;
        std::string text;  // after the common prefix
    };
    // The first byte of each payload is normally a key, number times 8 plus wire type: 0A is field
    // 1, length-delimited, and 35 is field 6 as fixed32. Where a path is expected, it starts at
    // the innermost field and works outwards.
    const Case cases[] = {
        {"known field, foreign wire type", make<shell::ShellOpenRequest>, "0A 00",
         "ShellOpenRequest.cols: invalid wire type: LengthDelimited (expected Varint)"},
        {"nested foreign wire type, innermost first", make<mobility::Pose>, "0A 02 08 01",
         "Vector3.x: Pose.position: invalid wire type: Varint (expected SixtyFourBit)"},
        {"sub-message as a varint", make<mobility::Pose>, "08 01",
         "Pose.position: invalid wire type: Varint (expected LengthDelimited)"},
        {"packed sequence as fixed32", make<mobility::Odometry>, "35 00 00 00 00",
         "Odometry.pose_covariance: invalid wire type: ThirtyTwoBit (expected SixtyFourBit)"},
        {"invalid UTF-8", make<shell::ShellCloseRequest>, "0A 01 FF",
         "ShellCloseRequest.session_uid: invalid string value: data is not UTF-8 encoded"},
        {"encoded surrogate", make<shell::ShellCloseRequest>, "0A 03 ED A0 80",
         "ShellCloseRequest.session_uid: invalid string value: data is not UTF-8 encoded"},
        {"invalid UTF-8 in a sequence element", make<telemetry::SummarySnapshot>, "12 03 0A 01 C0",
         "Metric.key: SummarySnapshot.metrics: invalid string value: data is not UTF-8 encoded"},
        {"oneof member named by its group", make<telemetry::MetricValue>, "2A 01 FF",
         "MetricValue.value: invalid string value: data is not UTF-8 encoded"},
        {"tag 0", make<shell::ShellOpenRequest>, "00 00", "invalid tag value: 0"},
        {"tag 0 inside a sub-message", make<mobility::Pose>, "0A 02 00 00",
         "Pose.position: invalid tag value: 0"},
        {"truncated varint", make<shell::ShellOpenRequest>, "08 80",
         "ShellOpenRequest.cols: invalid varint"},
        {"varint past 64 bits", make<shell::ShellOpenRequest>, "08 FF FF FF FF FF FF FF FF FF 02",
         "ShellOpenRequest.cols: invalid varint"},
        {"length past the end", make<shell::ShellCloseRequest>, "0A 05 61",
         "ShellCloseRequest.session_uid: buffer underflow"},
        {"truncated fixed64", make<mobility::Vector3>, "09 00 00", "Vector3.x: buffer underflow"},
        {"packed run of partial elements", make<mobility::Odometry>, "32 03 00 00 00",
         "Odometry.pose_covariance: buffer underflow"},
        {"wire type 7", make<shell::ShellOpenRequest>, "0F", "invalid wire type value: 7"},
        {"lone end group", make<shell::ShellOpenRequest>, "0C", "unexpected end group tag"},
        {"group closed by another number", make<shell::ShellOpenRequest>, "1B 24",
         "unexpected end group tag"},
        {"key beyond 32 bits", make<shell::ShellOpenRequest>, "80 80 80 80 10",
         "invalid key value: 4294967296"},
        {"key longer than five bytes", make<shell::ShellOpenRequest>, "88 80 80 80 80 00",
         "invalid varint"},
        {"truncated key in an unknown field", make<shell::ShellOpenRequest>, "F8",
         "invalid varint"},
    };
    for (const Case& c : cases) {
        auto message = c.message();
        const auto error = decode(from_hex(c.hex), message.get());
        // The assertion ends the whole test, since the next line dereferences the error. A wrong
        // text is only recorded, and the remaining cases still run.
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->text(), std::string(kPrefix) + c.text) << c.what;
    }
}

// Counts child steps, not nodes: 100 levels make 101 nodes, with the root at depth 0 and the
// labelled leaf at depth 100. All nodes belong to root, so the moving pointer stays good until the
// encoding is done.
Bytes nested_nodes(int levels) {
    tessnet::profiles::testing::Node root;
    tessnet::profiles::testing::Node* node = &root;
    for (int i = 0; i < levels; ++i) node = node->mutable_child();
    node->set_label("leaf");
    return encode(root);
}

// Tests both sides of the limit: 100 levels decode, and one more is refused with the full path.
TEST(WireCheck, SubMessagesNestAtMostOneHundredDeep) {
    tessnet::profiles::testing::Node node;
    EXPECT_FALSE(decode(nested_nodes(100), &node));

    const auto error = decode(nested_nodes(101), &node);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "recursion limit reached");
    // The nodes at depths 0 to 100 each add a step, and the last of them is the one that refuses
    // to open another child. That makes 101 steps for 100 permitted levels. The assertion also
    // guards the call to front() below.
    ASSERT_EQ(error->path().size(), 101u);
    EXPECT_EQ(error->path().front(), (FieldStep{"Node", "child"}));
    std::string expected(kPrefix);
    for (int i = 0; i < 101; ++i) expected += "Node.child: ";
    EXPECT_EQ(error->text(), expected + "recursion limit reached");
}

// Groups are counted from the same depth as sub-messages. The first opens at depth 0 and the
// hundredth at depth 99; the next one meets depth 100 and is refused.
TEST(WireCheck, UnknownGroupsCountTowardTheNestingLimit) {
    const auto groups = [](int levels) {
        Bytes bytes;
        for (int i = 0; i < levels; ++i) bytes.push_back(0x7B);  // field 15, start group
        // 0x7C is 15 times 8 plus 4, the end key of field 15. As all groups carry the same number,
        // each end key matches the innermost group still open.
        for (int i = 0; i < levels; ++i) bytes.push_back(0x7C);
        return bytes;
    };
    shell::ShellOpenRequest request;
    EXPECT_FALSE(decode(groups(100), &request));
    const auto error = decode(groups(101), &request);
    ASSERT_TRUE(error);
    // No field path is expected, because an error inside an unknown field adds no step for the
    // message that holds it.
    EXPECT_EQ(error->text(), std::string(kPrefix) + "recursion limit reached");
}

}  // namespace
}  // namespace tessnet::profiles
