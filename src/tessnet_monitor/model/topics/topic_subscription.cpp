#include "tessnet_monitor/model/topics/topic_subscription.hpp"

namespace tessnet_monitor::model {
namespace {

TessnetTopicSubscriptionSnapshot failed(const TessnetTopicSubscriptionSnapshot& previous, std::string_view message,
                                        std::uint64_t now_ms) {
    TessnetTopicSubscriptionSnapshot out = previous;
    out.success = false;
    out.pending = false;
    out.message = std::string(message);
    out.updated_at_ms = now_ms;
    return out;
}

}  // namespace

TessnetTopicSubscriptionSnapshot subscription_request_sent(const TessnetTopicSubscriptionSnapshot* previous,
                                                           const TopicSubscriptionAsked& asked,
                                                           std::uint64_t now_ms) {
    TessnetTopicSubscriptionSnapshot out;
    out.success = false;
    out.subscribed = previous != nullptr && previous->subscribed;
    out.pending = true;
    out.max_rate_hz = asked.max_rate_hz;
    out.max_payload_bytes = asked.max_payload_bytes;
    out.message = std::string(kSubscriptionRequestSent);
    out.topic_name = asked.topic_name;
    out.type_name = asked.type_name;
    out.correlation_id = asked.correlation_id;
    out.updated_at_ms = now_ms;
    return out;
}

TessnetTopicSubscriptionSnapshot subscription_answered(const TessnetTopicSubscriptionSnapshot& previous,
                                                       const TopicSubscriptionAsked& asked,
                                                       const protocol::StreamSubscriptionStatus& status,
                                                       std::uint64_t now_ms) {
    if (!status.accepted) {
        return failed(previous, status.message.empty() ? kSubscriptionRejected : std::string_view(status.message),
                      now_ms);
    }
    if (status.stream_uid != asked.stream_uid) return failed(previous, kSubscriptionStreamMismatch, now_ms);
    if (status.subscribed != asked.subscribe) return failed(previous, kSubscriptionStateMismatch, now_ms);
    TessnetTopicSubscriptionSnapshot out = previous;
    out.success = true;
    out.pending = false;
    out.subscribed = status.subscribed;
    out.message = std::string(kSubscriptionUpdated);
    out.updated_at_ms = now_ms;
    return out;
}

TessnetTopicSubscriptionSnapshot subscription_timed_out(const TessnetTopicSubscriptionSnapshot& previous,
                                                        std::uint64_t now_ms) {
    return failed(previous, kSubscriptionTimedOut, now_ms);
}

}  // namespace tessnet_monitor::model
