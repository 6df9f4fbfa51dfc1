/*
 * Builds the record for each stage of a subscription request: sent, confirmed or failed. Each
 * builder starts from record_of, which copies what was asked, and then sets the flags and message
 * of its stage. subscription_failure judges the endpoint's status and picks the path: no text
 * leads to subscription_answered, a text to subscription_failed. subscription_answered does not
 * repeat that check, so it relies on the caller having made it.
 */
#include "tessnet_monitor/model/topics/topic_subscription.hpp"

#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// Leaves success and pending at their false defaults, so a stage sets only the flags it needs to
// raise.
TessnetTopicSubscriptionSnapshot record_of(const TopicSubscriptionAsked& asked, std::uint64_t at_ms) {
    TessnetTopicSubscriptionSnapshot out;
    out.max_rate_hz = asked.max_rate_hz;
    out.max_payload_bytes = asked.max_payload_bytes;
    out.topic_name = asked.topic_name;
    out.type_name = asked.type_name;
    out.correlation_id = asked.correlation_id;
    out.updated_at_ms = at_ms;
    return out;
}

}  // namespace

TessnetTopicSubscriptionSnapshot subscription_request_sent(const TopicSubscriptionAsked& asked,
                                                           std::uint64_t requested_at_ms) {
    TessnetTopicSubscriptionSnapshot out = record_of(asked, requested_at_ms);
    // Shows the state asked for at once; pending marks it as not yet confirmed.
    out.subscribed = asked.subscribe;
    out.pending = true;
    out.message = std::string(kSubscriptionRequestSent);
    return out;
}

std::optional<std::string> subscription_failure(const TopicSubscriptionAsked& asked,
                                                const protocol::StreamSubscriptionStatus& status) {
    // Tested first, since a refusal for another stream says nothing about this one.
    if (status.stream_uid != asked.stream_uid) return std::string(kSubscriptionStreamMismatch);
    if (!status.accepted) return ::vantor::text::is_blank(status.message) ? std::string(kSubscriptionRejected) : status.message;
    if (status.subscribed != asked.subscribe) return std::string(kSubscriptionStateMismatch);
    return std::nullopt;
}

TessnetTopicSubscriptionSnapshot subscription_answered(const TopicSubscriptionAsked& asked,
                                                       const protocol::StreamSubscriptionStatus& status,
                                                       std::uint64_t now_ms) {
    TessnetTopicSubscriptionSnapshot out = record_of(asked, now_ms);
    out.success = true;
    // Equals status.subscribed once subscription_failure has found nothing wrong.
    out.subscribed = asked.subscribe;
    // Replaces the limits asked for: 2.5 Hz asked and 1.5 Hz granted is recorded as 1.5.
    out.max_rate_hz = status.max_rate_hz;
    out.max_payload_bytes = status.max_payload_bytes;
    out.message = ::vantor::text::is_blank(status.message) ? std::string(kSubscriptionUpdated) : status.message;
    return out;
}

TessnetTopicSubscriptionSnapshot subscription_failed(const TopicSubscriptionAsked& asked, std::string_view message,
                                                     std::uint64_t now_ms) {
    TessnetTopicSubscriptionSnapshot out = record_of(asked, now_ms);
    // The change was not confirmed, so the earlier state stands: a failed unsubscribe still shows
    // as subscribed.
    out.subscribed = asked.previously_subscribed;
    out.message = std::string(message);
    return out;
}

}  // namespace tessnet_monitor::model
