/*
 * Settles pending stream subscriptions by the correlation ID of the reply or by age. Untracked
 * requests change just the connection's set of subscribed streams and its last error, while
 * tracked ones also rewrite the topic record shown for the stream. A reply to an untracked
 * shell-output request goes to the shell handler first and is entered here afterwards. Whichever
 * way a request is settled, it leaves the pending map, so a repeated reply finds nothing to act
 * on.
 */
#include "tessnet_monitor/runtime/stream_subscription_handler.hpp"

#include <vector>

#include "tessnet_monitor/model/topics/topic_subscription.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::runtime::stream_subscription_handler {

namespace {

using model::TessnetMonitorInner;

// The correlation ID is the key of the pending map, so callers pass it beside the request. The
// initializer is positional and must follow the member order of TopicSubscriptionAsked.
model::TopicSubscriptionAsked asked_of(const model::PendingTopicSubscriptionRequest& r, std::uint64_t correlation_id) {
    return {r.topic_name, r.type_name,        r.stream_uid,    r.subscribe, r.max_rate_hz,
            r.max_payload_bytes, correlation_id, r.previously_subscribed};
}

void apply(TessnetMonitorInner& inner, const tessnet::v2::Message& message,
           const protocol::StreamSubscriptionStatus& status) {
    const auto connection_id = connection_id_for_message(inner, message);
    if (!connection_id) return;
    auto& connection = inner.connections.at(*connection_id);
    const auto found = connection.pending_topic_subscriptions.find(message.correlation_id);
    if (found == connection.pending_topic_subscriptions.end()) return;
    // The request is taken out before the answer is judged, so the paths below consume it whether
    // it succeeded, failed or was superseded.
    model::PendingTopicSubscriptionRequest request = std::move(found->second);
    connection.pending_topic_subscriptions.erase(found);

    if (!request.tracked && request.type_name == "ShellOutput") {
        // Answered by the shell path of `process`; only a record that came back meanwhile.
        if (status.accepted && status.subscribed) connection.subscribed_stream_uids.insert(status.stream_uid);
        return;
    }
    if (!request.tracked) {
        // Success needs the same stream UID as well as both flags. An answer that is accepted but
        // not subscribed counts as a failure.
        if (request.stream_uid == status.stream_uid && status.accepted && status.subscribed) {
            connection.subscribed_stream_uids.insert(status.stream_uid);
            connection.last_error.reset();
            return;
        }
        // Drops the stream that was asked for, not the one the reply names. If "a.state" was
        // requested and the reply confirms "b.state", "a.state" is removed and the mismatch is
        // reported, ahead of whatever message the reply carries.
        connection.subscribed_stream_uids.erase(request.stream_uid);
        if (request.stream_uid != status.stream_uid) {
            connection.last_error = std::string(kStandardUidMismatch);
        } else if (!::vantor::text::is_blank(status.message)) {
            connection.last_error = status.message;
        } else {
            connection.last_error = std::string(kStandardRejected);
        }
        return;
    }

    // Only the request the record still shows is answered; a superseded one is dropped.
    const auto shown = connection.topic_subscriptions.find(request.stream_uid);
    if (shown == connection.topic_subscriptions.end() || !shown->second.pending ||
        shown->second.correlation_id != message.correlation_id) {
        return;
    }
    const auto asked = asked_of(request, message.correlation_id);
    // A returned text means the answer does not satisfy the request; an empty result means it was
    // confirmed.
    if (auto failure = model::subscription_failure(asked, status)) {
        update_failed_subscription(connection, std::move(request), message.correlation_id, *failure, inner.now_ms());
        return;
    }
    shown->second = model::subscription_answered(asked, status, inner.now_ms());
    connection.last_error.reset();
}

}  // namespace

void process(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto status = protocol::decode_stream_subscription_status(message.payload);
    if (!status) return;
    // This first visit just classifies the request and leaves it pending. The shell handler is
    // called between visits, with the state object itself.
    const bool shell_output = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return false;
        const auto& pending = inner.connections.at(*connection_id).pending_topic_subscriptions;
        const auto found = pending.find(message.correlation_id);
        return found != pending.end() && !found->second.tracked && found->second.type_name == "ShellOutput";
    });
    if (!shell_output) {
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { apply(inner, message, *status); });
        return;
    }
    // The shell session learns first whether its output flows, then the request goes.
    shell_handler::process_subscription(state, message, *status);
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        // The connection is looked up afresh, because the state may have changed since the first
        // visit. Erasing by key does nothing if the request has gone in the meantime.
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        auto& connection = inner.connections.at(*connection_id);
        connection.pending_topic_subscriptions.erase(message.correlation_id);
        if (status->accepted && status->subscribed) connection.subscribed_stream_uids.insert(status->stream_uid);
    });
}

void update_failed_subscription(model::ConnectionContext& connection, model::PendingTopicSubscriptionRequest request,
                                std::uint64_t correlation_id, const std::string& text, std::uint64_t now_ms) {
    // Creates the record if the stream has none, otherwise replaces it whole. The text goes both
    // into the record and into the connection's last error.
    connection.topic_subscriptions.insert_or_assign(
        request.stream_uid, model::subscription_failed(asked_of(request, correlation_id), text, now_ms));
    connection.last_error = text;
}

void expire(TessnetMonitorInner& inner, std::uint64_t now_ms) {
    for (auto& [id, connection] : inner.connections) {
        // The expired IDs are collected first, since removing entries inside the loop over the
        // same map would invalidate its iterator.
        std::vector<std::uint64_t> expired;
        for (const auto& [correlation_id, request] : connection.pending_topic_subscriptions) {
            // A request stamped later than `now_ms` has age 0 instead of wrapping to a huge
            // number. Requested at 10000, it is kept at 17999 (age 7999) and expires at 18000 (age
            // 8000).
            const std::uint64_t age_ms = now_ms > request.requested_at_ms ? now_ms - request.requested_at_ms : 0;
            if (age_ms >= kConfirmationTimeoutMs) expired.push_back(correlation_id);
        }
        for (const std::uint64_t correlation_id : expired) {
            // The extracted node keeps the request alive until the end of this pass, although the
            // map no longer holds it.
            auto node = connection.pending_topic_subscriptions.extract(correlation_id);
            model::PendingTopicSubscriptionRequest& request = node.mapped();
            if (!request.tracked) {
                connection.subscribed_stream_uids.erase(request.stream_uid);
                connection.last_error = std::string(kStandardTimedOut);
                continue;
            }
            // A newer request's pending record stays; the time-out is still reported.
            const auto shown = connection.topic_subscriptions.find(request.stream_uid);
            // If request 7 times out while the record is pending under 9, the record is left to 9.
            // A record pending under 7 itself, or no record, gets the failure.
            const bool superseded = shown != connection.topic_subscriptions.end() && shown->second.pending &&
                                    shown->second.correlation_id != correlation_id;
            if (!superseded) {
                connection.topic_subscriptions.insert_or_assign(
                    request.stream_uid,
                    model::subscription_failed(asked_of(request, correlation_id), model::kSubscriptionTimedOut, now_ms));
            }
            connection.last_error = std::string(model::kSubscriptionTimedOutError);
        }
    }
}

}  // namespace tessnet_monitor::runtime::stream_subscription_handler
