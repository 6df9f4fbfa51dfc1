/*
 * Pins how a subscription request is read from JSON, as an object or an array, and how a bad one
 * is refused. Good bodies must give one result on both read paths, and the tabled bad ones the
 * same message on both. The last test reads the request as a command argument.
 */
#include "tessnet_monitor/model/config/topic_subscription_request.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

TEST(TopicSubscriptionRequest, ReadsObjectAndArrayForms) {
    const TessnetTopicSubscriptionRequest expected{"c-1", "uav.lidar", true, 2.5f, 65536};
    EXPECT_EQ(read_both<TessnetTopicSubscriptionRequest>(
                  R"({"connectionId":"c-1","topicName":"uav.lidar","subscribe":true,"maxRateHz":2.5,)"
                  R"("maxPayloadBytes":65536,"note":"ignored"})"),
              expected);
    EXPECT_EQ(read_both<TessnetTopicSubscriptionRequest>(R"(["c-1","uav.lidar",true,2.5,65536])"), expected);
    // Any JSON number is a rate; integers included.
    EXPECT_EQ(read_both<TessnetTopicSubscriptionRequest>(R"(["c","t",false,10,0])").max_rate_hz, 10.0f);
    // 0.1 has no exact binary form, so the rate must be the float nearest to it; 2.5 and 10 are
    // exact.
    EXPECT_EQ(read_both<TessnetTopicSubscriptionRequest>(R"(["c","t",false,0.1,0])").max_rate_hz, 0.1f);
}

// Member initializers do not stand in for missing keys. A wrong type is reported first, so
// `{"subscribe":"yes"}` complains of the string, not of `connectionId`. In `[[]]` the inner array
// lands on the first field, a string.
TEST(TopicSubscriptionRequest, EveryKeyIsRequired) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"connectionId":"c","topicName":"t","subscribe":true,"maxRateHz":1})",
         "missing field `maxPayloadBytes`"},
        {R"({"topicName":"t","subscribe":true,"maxRateHz":1,"maxPayloadBytes":1})", "missing field `connectionId`"},
        {R"(["c","t",true,1])", "invalid length 4, expected struct TessnetTopicSubscriptionRequest with 5 elements"},
        {R"({"subscribe":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"maxRateHz":"fast"})", "invalid type: string \"fast\", expected f32"},
        {R"({"maxPayloadBytes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"[[]]", "invalid type: sequence, expected a string"},
        {"7", "invalid type: integer `7`, expected struct TessnetTopicSubscriptionRequest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_fault<TessnetTopicSubscriptionRequest>(c.text), c.message) << c.text;
        EXPECT_EQ(body_message<TessnetTopicSubscriptionRequest>(c.text), c.message) << c.text;
    }
    // One element more than the five fields.
    EXPECT_EQ(value_fault<TessnetTopicSubscriptionRequest>(R"(["c","t",true,1,1,1])"),
              "invalid length 6, expected fewer elements in array");
    // Column 28 is the closing quote of the second `topicName`, before its value is read.
    EXPECT_EQ(body_fault<TessnetTopicSubscriptionRequest>(R"({"topicName":"t","topicName":"u"})"),
              "duplicate field `topicName` at line 1 column 28");
}

TEST(TopicSubscriptionRequest, CommandArgument) {
    // Just the last key is left out, so the message must name it after the argument and the
    // command.
    auto read = from_command<TessnetTopicSubscriptionRequest>(
        "tessnet_monitor_request_topic_subscription", "request",
        parsed(R"({"request":{"connectionId":"c","topicName":"t","subscribe":false,"maxRateHz":1}})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text,
              "invalid args `request` for command `tessnet_monitor_request_topic_subscription`: "
              "missing field `maxPayloadBytes`");
}

}  // namespace
}  // namespace tessnet_monitor::model
