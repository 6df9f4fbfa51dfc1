/*
 * Sends stream subscriptions to a connection's endpoint and keeps the records that stop a standard
 * stream from being asked for twice. Requests end in publish_subscription, which encodes, sends
 * and registers them under the message id; the standard and host-system paths build their own
 * requests and consult wanted_locked first. The monitor state is shared, and one call may enter
 * with_monitor_state several times, so each section looks the connection up again instead of
 * keeping a reference to it.
 */
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"

#include "tessnet_monitor/protocol/families.hpp"

#include <optional>
#include <set>

#include "tessnet_monitor/model/topics/topic_subscription.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime {

namespace {

constexpr std::uint8_t kStreamFamily = protocol::kFamilyStream;
constexpr std::uint8_t kSubscribe = 3;
constexpr std::uint8_t kUnsubscribe = 5;
constexpr float kHostSystemRateHz = 1.0F;
constexpr std::uint32_t kHostSystemPayloadBytes = 65536;

// Filled by position, so the order here has to follow the members of TopicSubscriptionAsked. The
// correlation id is the message id of the sent request.
model::TopicSubscriptionAsked asked_of(const model::PendingTopicSubscriptionRequest& r, std::uint64_t correlation_id) {
    return {r.topic_name, r.type_name,        r.stream_uid,    r.subscribe, r.max_rate_hz,
            r.max_payload_bytes, correlation_id, r.previously_subscribed};
}

}  // namespace

namespace topic_subscriptions {

Published<MessageHandle> publish_subscription(model::MonitorState& state, const std::string& connection_id,
                                              model::PendingTopicSubscriptionRequest request) {
    // Encoding runs before the lock is taken, but its error is reported after the look-up, so an
    // unknown connection is named first even when the payload can't be encoded either.
    const auto payload =
        protocol::encode_stream_subscription(request.stream_uid, request.max_rate_hz, request.max_payload_bytes);
    const auto type = protocol::core_type("stream.subscription");
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Published<MessageHandle> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return unknown_connection(connection_id);
        if (!payload) return std::string(protocol::describe(payload.error()));
        const std::string endpoint = found->second.endpoint_uid;
        auto handle = publish_envelope(inner, connection_id,
                                       {tessnet::v2::Target::endpoint({endpoint}), type, *payload, "", 0,
                                        kRequestTtlMs, 1, kStreamFamily,
                                        request.subscribe ? kSubscribe : kUnsubscribe});
        // A failed publish returns before either map is touched, so no record waits for a request
        // that was not sent.
        if (!handle) return handle.error();
        auto& connection = inner.connections.at(connection_id);
        request.previously_subscribed = false;
        // The shown entry is read before it is overwritten, or the flag would describe this
        // request instead of the state before it. Unsubscribing a stream shown as subscribed gives
        // true; a stream missing from the list gives false, as does an untracked request, which
        // leaves the list alone.
        if (request.tracked) {
            const auto shown = connection.topic_subscriptions.find(request.stream_uid);
            request.previously_subscribed =
                shown != connection.topic_subscriptions.end() && shown->second.subscribed;
            connection.topic_subscriptions.insert_or_assign(
                request.stream_uid,
                model::subscription_request_sent(asked_of(request, handle->message_id), request.requested_at_ms));
        }
        // The move comes last because asked_of above still reads the request.
        connection.pending_topic_subscriptions.insert_or_assign(handle->message_id, std::move(request));
        return *handle;
    });
}

Published<MessageHandle> publish_topic_subscription(model::MonitorState& state, const std::string& connection_id,
                                                    model::PendingTopicSubscriptionRequest request) {
    return publish_subscription(state, connection_id, std::move(request));
}

Published<MessageHandle> publish_standard_subscription(model::MonitorState& state, const std::string& connection_id,
                                                       std::string topic, float max_rate_hz,
                                                       std::uint32_t max_payload_bytes) {
    // The time is read in a lock section of its own, which ends before publish_subscription enters
    // with_monitor_state again.
    const std::uint64_t now_ms = model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return inner.now_ms(); });
    model::PendingTopicSubscriptionRequest request;
    // Copied first, since the next line moves the string away.
    request.stream_uid = topic;
    request.topic_name = std::move(topic);
    request.requested_at_ms = now_ms;
    request.max_rate_hz = max_rate_hz;
    request.max_payload_bytes = max_payload_bytes;
    request.subscribe = true;
    return publish_subscription(state, connection_id, std::move(request));
}

// Pending records are keyed by message id, so the stream has to be searched for among them. A
// waiting unsubscription doesn't count: if that is all there is for an unconfirmed stream, the
// answer is true.
bool wanted_locked(const model::ConnectionContext& connection, const std::string& stream_uid) {
    if (connection.subscribed_stream_uids.contains(stream_uid)) return false;
    for (const auto& [id, pending] : connection.pending_topic_subscriptions) {
        if (pending.stream_uid == stream_uid && pending.subscribe) return false;
    }
    return true;
}

}  // namespace topic_subscriptions

Published<void> subscribe_standard_streams(model::MonitorState& state, const std::string& connection_id,
                                           const std::string& entity_uid) {
    // Works on a copy of the catalog, so the lock is not held across the loop. An empty optional
    // means the connection is unknown; an empty set is a known connection with nothing listed,
    // which sends nothing and succeeds.
    const auto catalog = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto found = inner.connections.find(connection_id);
        return found == inner.connections.end() ? std::optional<std::set<std::string>>()
                                                : std::optional(found->second.catalog_stream_uids);
    });
    if (!catalog) return unknown_connection(connection_id);

    for (const StandardStream& row : kStandardStreams) {
        // Entity "uav1" and row "camera_status" give "uav1.camera_status".
        std::string topic = entity_uid + "." + std::string(row.name);
        std::uint32_t payload_bytes = row.max_payload_bytes;
        if (row.name == "localization") {
            // Only a selection made in the connection's current session counts.
            const auto chosen = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
                const auto found = inner.connections.find(connection_id);
                if (found == inner.connections.end()) return std::optional<shipment_compat::Selection>();
                const auto selection = found->second.localization_selections.find(entity_uid);
                if (selection == found->second.localization_selections.end() ||
                    selection->second.session_id != found->second.session_id || !selection->second.accepted) {
                    return std::optional<shipment_compat::Selection>();
                }
                return std::optional(selection->second);
            });
            // Without an accepted selection the row is skipped; there is no fallback to
            // "<entity>.localization".
            if (!chosen) continue;
            topic = chosen->stream_uid;
            // An odometry-state selection lowers the limit from the row's 65536 bytes to 8192; the
            // rate stays that of the row.
            if (chosen->contract == shipment_compat::kOdomState) payload_bytes = kOdomStatePayloadBytes;
        }
        if (!catalog->contains(topic)) continue;

        // Three outcomes, because a connection that vanished since the catalog was copied must end
        // the call with an error, while a stream already confirmed or pending only skips its row.
        enum class Gate { unknown, skip, send };
        const Gate gate = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            const auto found = inner.connections.find(connection_id);
            if (found == inner.connections.end()) return Gate::unknown;
            return topic_subscriptions::wanted_locked(found->second, topic) ? Gate::send : Gate::skip;
        });
        if (gate == Gate::unknown) return unknown_connection(connection_id);
        if (gate == Gate::skip) continue;

        auto sent = topic_subscriptions::publish_standard_subscription(state, connection_id, topic, row.max_rate_hz,
                                                                       payload_bytes);
        // Rows sent before a failure keep their pending records, so a later call passes over them
        // through wanted_locked and goes on with the rest.
        if (sent) continue;
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            model::push_log(inner, "error", "tessnet-subscription",
                            "standard stream subscription request failed connection=" + connection_id +
                                " entity=" + entity_uid + " stream=" + topic + ": " + sent.error());
        });
        return sent.error();
    }
    return {};
}

Published<void> subscribe_host_system(model::MonitorState& state, const std::string& connection_id) {
    auto uid = endpoint_uid(state, connection_id);
    if (!uid) return uid.error();
    const std::string stream = *uid + ".host_system";
    // An unknown connection counts as not wanted here, so one that disappears after the endpoint
    // look-up ends in success without a send. The catalog is not consulted for this stream.
    const bool wanted = model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        const auto found = inner.connections.find(connection_id);
        return found != inner.connections.end() && topic_subscriptions::wanted_locked(found->second, stream);
    });
    if (!wanted) return {};
    auto sent = topic_subscriptions::publish_standard_subscription(state, connection_id, stream, kHostSystemRateHz,
                                                                   kHostSystemPayloadBytes);
    if (!sent) return sent.error();
    return {};
}

}  // namespace tessnet_monitor::runtime
