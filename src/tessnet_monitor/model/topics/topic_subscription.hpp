#pragma once

// The life of one topic subscription record: published (pending), then answered by the
// endpoint's subscription status or timed out. A failed answer keeps what the record said
// about the subscription itself and only reports the failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::model {

inline constexpr std::string_view kSubscriptionRequestSent = "subscription request sent";
inline constexpr std::string_view kSubscriptionUpdated = "subscription updated";
inline constexpr std::string_view kSubscriptionRejected = "Bridge rejected stream subscription";
inline constexpr std::string_view kSubscriptionStateMismatch = "topic subscription response state mismatch";
inline constexpr std::string_view kSubscriptionStreamMismatch = "topic subscription response stream UID mismatch";
inline constexpr std::string_view kSubscriptionTimedOut = "subscription confirmation timed out";
// The connection's last error after a time-out.
inline constexpr std::string_view kSubscriptionTimedOutError = "topic subscription confirmation timed out";

struct TopicSubscriptionAsked {
    std::string topic_name;
    std::string type_name;
    std::string stream_uid;
    bool subscribe = true;
    float max_rate_hz = 0;
    std::uint32_t max_payload_bytes = 0;
    std::uint64_t correlation_id = 0;
};

// `previous` is the topic's record before the request, if any: only `subscribed` is kept.
TessnetTopicSubscriptionSnapshot subscription_request_sent(const TessnetTopicSubscriptionSnapshot* previous,
                                                           const TopicSubscriptionAsked& asked,
                                                           std::uint64_t now_ms);

// A refusal first, then a foreign stream uid, then a state other than the one asked for;
// otherwise the subscription is updated as the status states.
TessnetTopicSubscriptionSnapshot subscription_answered(const TessnetTopicSubscriptionSnapshot& previous,
                                                       const TopicSubscriptionAsked& asked,
                                                       const protocol::StreamSubscriptionStatus& status,
                                                       std::uint64_t now_ms);

TessnetTopicSubscriptionSnapshot subscription_timed_out(const TessnetTopicSubscriptionSnapshot& previous,
                                                        std::uint64_t now_ms);

}  // namespace tessnet_monitor::model
