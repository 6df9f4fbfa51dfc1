#pragma once

// The life of one topic subscription record: published (pending), then answered by the
// endpoint's subscription status or timed out. A failed or timed-out request reports the
// subscribed state shown before it, with the limits it asked for.

#include <cstdint>
#include <optional>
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
    bool previously_subscribed = false;  // as shown before the request
};

// Pending, stamped with the time of the request.
TessnetTopicSubscriptionSnapshot subscription_request_sent(const TopicSubscriptionAsked& asked,
                                                           std::uint64_t requested_at_ms);

// Why the status does not confirm the request, tested in this order: a foreign stream uid,
// a refusal (the endpoint's own words when it gave any), a state other than the one asked
// for. None: it confirms it.
std::optional<std::string> subscription_failure(const TopicSubscriptionAsked& asked,
                                                const protocol::StreamSubscriptionStatus& status);

// A confirmed request, with the limits the endpoint granted.
TessnetTopicSubscriptionSnapshot subscription_answered(const TopicSubscriptionAsked& asked,
                                                       const protocol::StreamSubscriptionStatus& status,
                                                       std::uint64_t now_ms);

// A refused or mismatched request, and (with kSubscriptionTimedOut) an unanswered one.
TessnetTopicSubscriptionSnapshot subscription_failed(const TopicSubscriptionAsked& asked, std::string_view message,
                                                     std::uint64_t now_ms);

}  // namespace tessnet_monitor::model
