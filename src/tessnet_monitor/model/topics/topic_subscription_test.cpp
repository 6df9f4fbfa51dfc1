// The status texts and flags of a topic subscription through its life.
#include "tessnet_monitor/model/topics/topic_subscription.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::model {
namespace {

// Asks for 2.5 Hz and 65536 bytes, with no earlier subscription. The answers below use other
// limits, so a record that mixes up asked and granted values fails the comparison.
const TopicSubscriptionAsked kAsked{"front", "sensor_msgs/Image", "cam.front", true, 2.5f, 65536, 41, false};

TEST(TopicSubscription, RequestThenConfirmationWithTheGrantedLimits) {
    EXPECT_EQ(subscription_request_sent(kAsked, 10),
              (TessnetTopicSubscriptionSnapshot{false, true, true, 2.5f, 65536, "subscription request sent", "front",
                                                "sensor_msgs/Image", 41, 10}));
    // The status begins with accepted, then subscribed. Its empty message makes the record fall
    // back to "subscription updated".
    const protocol::StreamSubscriptionStatus ok{true, true, "cam.front", 1.5f, 4096, ""};
    // False means an empty optional: no reason for failure, so the status confirms the request.
    EXPECT_FALSE(subscription_failure(kAsked, ok));
    EXPECT_EQ(subscription_answered(kAsked, ok, 20),
              (TessnetTopicSubscriptionSnapshot{true, true, false, 1.5f, 4096, "subscription updated", "front",
                                                "sensor_msgs/Image", 41, 20}));
    const protocol::StreamSubscriptionStatus worded{true, true, "cam.front", 1.5f, 4096, "granted at 1.5 Hz"};
    EXPECT_EQ(subscription_answered(kAsked, worded, 20).message, "granted at 1.5 Hz");

    // An unsubscribe answered accepted and inactive succeeds, not subscribed.
    TopicSubscriptionAsked off = kAsked;
    off.subscribe = false;
    // With the earlier state true, the next check shows that a sent record reports the state asked
    // for and not the previous one.
    off.previously_subscribed = true;
    EXPECT_FALSE(subscription_request_sent(off, 30).subscribed);
    const protocol::StreamSubscriptionStatus unsubscribed{true, false, "cam.front", 0, 0, ""};
    EXPECT_FALSE(subscription_failure(off, unsubscribed));
    EXPECT_FALSE(subscription_answered(off, unsubscribed, 40).subscribed);
}

TEST(TopicSubscription, FailuresReportThePreviousStateAndWhy) {
    struct Case {
        protocol::StreamSubscriptionStatus status;
        std::string message;
    };
    // The blank " " gives way to the fixed refusal text. The "cam.rear" case is also a refusal
    // with words of its own, yet the uid mismatch is reported because it is tested first. The last
    // case is accepted but inactive, although a subscription was asked for.
    const Case cases[] = {
        {{false, false, "cam.front", 0, 0, "rate too high"}, "rate too high"},
        {{false, true, "cam.front", 0, 0, " "}, "Bridge rejected stream subscription"},
        {{false, true, "cam.rear", 0, 0, "refused"}, "topic subscription response stream UID mismatch"},
        {{true, false, "cam.front", 0, 0, ""}, "topic subscription response state mismatch"},
    };
    TopicSubscriptionAsked asked = kAsked;
    // Expected records below therefore show subscribed true, even where the status says false.
    asked.previously_subscribed = true;
    for (const auto& c : cases) {
        const auto why = subscription_failure(asked, c.status);
        // Stops the test here if there is no reason, since the next line dereferences it.
        ASSERT_TRUE(why) << c.message;
        EXPECT_EQ(*why, c.message);
        // The limits are the 2.5 Hz and 65536 bytes asked for, not the zeros in the status.
        EXPECT_EQ(subscription_failed(asked, *why, 99),
                  (TessnetTopicSubscriptionSnapshot{false, true, false, 2.5f, 65536, c.message, "front",
                                                    "sensor_msgs/Image", 41, 99}));
    }
    EXPECT_EQ(subscription_failed(kAsked, kSubscriptionTimedOut, 100).message, "subscription confirmation timed out");
    // Here subscribe is true but the earlier state was false, which proves the flag comes from the
    // earlier state.
    EXPECT_FALSE(subscription_failed(kAsked, kSubscriptionTimedOut, 100).subscribed);
}

}  // namespace
}  // namespace tessnet_monitor::model
