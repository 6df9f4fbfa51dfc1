// The status texts and flags of a topic subscription through its life.
#include "tessnet_monitor/model/topics/topic_subscription.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::model {
namespace {

const TopicSubscriptionAsked kAsked{"front", "sensor_msgs/Image", "cam.front", true, 2.5f, 65536, 41};

TEST(TopicSubscription, RequestThenConfirmation) {
    auto sent = subscription_request_sent(nullptr, kAsked, 10);
    EXPECT_EQ(sent, (TessnetTopicSubscriptionSnapshot{false, false, true, 2.5f, 65536, "subscription request sent",
                                                      "front", "sensor_msgs/Image", 41, 10}));
    const protocol::StreamSubscriptionStatus ok{true, true, "cam.front", 2.5f, 65536, ""};
    const auto updated = subscription_answered(sent, kAsked, ok, 20);
    EXPECT_EQ(updated, (TessnetTopicSubscriptionSnapshot{true, true, false, 2.5f, 65536, "subscription updated",
                                                         "front", "sensor_msgs/Image", 41, 20}));

    // A new request keeps only whether the topic is subscribed.
    TopicSubscriptionAsked off = kAsked;
    off.subscribe = false;
    off.max_rate_hz = 1;
    off.correlation_id = 42;
    const auto again = subscription_request_sent(&updated, off, 30);
    EXPECT_TRUE(again.subscribed);
    EXPECT_TRUE(again.pending);
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.max_rate_hz, 1.0f);
    EXPECT_EQ(again.correlation_id, 42u);
    const protocol::StreamSubscriptionStatus unsubscribed{true, false, "cam.front", 0, 0, ""};
    EXPECT_FALSE(subscription_answered(again, off, unsubscribed, 40).subscribed);
}

TEST(TopicSubscription, FailuresKeepTheSubscriptionAndReportWhy) {
    TessnetTopicSubscriptionSnapshot before{true, true, true, 2.5f, 65536, "subscription request sent",
                                            "front", "sensor_msgs/Image", 41, 10};
    struct Case {
        protocol::StreamSubscriptionStatus status;
        std::string message;
    };
    const Case cases[] = {
        {{false, false, "cam.front", 0, 0, "rate too high"}, "rate too high"},
        {{false, true, "cam.front", 0, 0, ""}, "Bridge rejected stream subscription"},
        {{true, true, "cam.rear", 0, 0, ""}, "topic subscription response stream UID mismatch"},
        {{true, false, "cam.front", 0, 0, ""}, "topic subscription response state mismatch"},
    };
    for (const auto& c : cases) {
        const auto after = subscription_answered(before, kAsked, c.status, 99);
        EXPECT_EQ(after, (TessnetTopicSubscriptionSnapshot{false, true, false, 2.5f, 65536, c.message, "front",
                                                           "sensor_msgs/Image", 41, 99}));
    }
    const auto late = subscription_timed_out(before, 100);
    EXPECT_EQ(late.message, "subscription confirmation timed out");
    EXPECT_FALSE(late.success || late.pending);
    EXPECT_TRUE(late.subscribed);
    EXPECT_EQ(late.updated_at_ms, 100u);
    EXPECT_EQ(kSubscriptionTimedOutError, "topic subscription confirmation timed out");
}

}  // namespace
}  // namespace tessnet_monitor::model
