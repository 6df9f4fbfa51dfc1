/*
 * Entry points that turn a request for features, topics or runtime logs into a snapshot or an
 * error. The feature and log functions are coroutines that pass their arguments on to the service
 * that does the work and return its result unchanged. The topic functions are plain calls: they
 * check what they need, publish through the runtime and build the snapshot themselves. Nothing is
 * kept here between calls; what they share is the monitor state they are given.
 */
#include "tessnet_monitor/services/requests.hpp"

#include "tessnet_monitor/actions/topics.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/stream_catalog.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet_monitor/services/features.hpp"
#include "tessnet_monitor/services/logs.hpp"

namespace tessnet_monitor::services::requests {

namespace {

using model::ReplyError;
using model::TessnetMonitorInner;

// The by-value parameters live in the coroutine frame and so outlast the caller's arguments while
// the request waits. The type is only a pointer and must stay valid that long; the callers below
// pass string literals.
boost::asio::awaitable<SnapshotOr> feature(model::SharedMonitorState state, std::string connection_id,
                                           const char* type, std::optional<std::string> name) {
    // A Boost.Asio awaitable is lazy and can only be moved: this line starts nothing, and the
    // request runs once it is awaited.
    auto requesting = features::request_feature(std::move(state), std::move(connection_id), type, std::move(name));
    co_return co_await std::move(requesting);
}

}  // namespace

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_list_inner(model::SharedMonitorState state,
                                                                              std::string connection_id) {
    // A list concerns no single feature, hence nullopt; the three requests below pass a name.
    auto requesting = feature(std::move(state), std::move(connection_id), "FeatureListRequest", std::nullopt);
    co_return co_await std::move(requesting);
}

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_detail_inner(model::SharedMonitorState state,
                                                                                std::string connection_id,
                                                                                std::string feature_name) {
    // The name is not checked here. An empty one still arrives as a set optional, which differs
    // from the list request's nullopt.
    auto requesting = feature(std::move(state), std::move(connection_id), "FeatureGetRequest", std::move(feature_name));
    co_return co_await std::move(requesting);
}

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_start_inner(model::SharedMonitorState state,
                                                                               std::string connection_id,
                                                                               std::string feature_name) {
    auto requesting =
        feature(std::move(state), std::move(connection_id), "FeatureStartRequest", std::move(feature_name));
    co_return co_await std::move(requesting);
}

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_stop_inner(model::SharedMonitorState state,
                                                                              std::string connection_id,
                                                                              std::string feature_name) {
    auto requesting = feature(std::move(state), std::move(connection_id), "FeatureStopRequest", std::move(feature_name));
    co_return co_await std::move(requesting);
}

// Taking the state by reference is enough because the call ends without suspending, unlike the
// coroutines, which hold a shared handle.
SnapshotOr tessnet_monitor_request_topic_list_inner(model::MonitorState& state, const std::string& connection_id) {
    auto asked = runtime::request_stream_catalog(state, connection_id);
    if (!asked) return ReplyError{asked.error()};
    return model::take_monitor_snapshot(state);
}

SnapshotOr tessnet_monitor_request_topic_subscription_inner(model::MonitorState& state,
                                                            const model::TessnetTopicSubscriptionRequest& request) {
    auto stream_uid = actions::stream_uid_for_topic(state, request.connection_id, request.topic_name);
    if (auto* error = std::get_if<ReplyError>(&stream_uid)) return std::move(*error);
    // Only a subscribe needs the profiles; an unsubscribe skips these checks and goes out even
    // when the endpoint lacks them.
    if (request.subscribe) {
        auto telemetry = actions::require_profile(state, request.connection_id, "org.tessnet.telemetry");
        if (auto* error = std::get_if<ReplyError>(&telemetry)) return std::move(*error);
        // A visual topic needs both profiles. When both are missing, the telemetry error is the
        // one returned.
        if (actions::topic_requires_visual(state, request.connection_id, request.topic_name)) {
            auto visual = actions::require_profile(state, request.connection_id, "org.tessnet.visual");
            if (auto* error = std::get_if<ReplyError>(&visual)) return std::move(*error);
        }
    }
    model::PendingTopicSubscriptionRequest record;
    // The error case has returned above, so this std::get cannot throw.
    record.stream_uid = std::get<std::string>(std::move(stream_uid));
    record.topic_name = request.topic_name;
    record.type_name = actions::topic_type_name(state, request.connection_id, request.topic_name);
    // The lock is held just to read the clock and is free again before publish_subscription gets
    // the state.
    record.requested_at_ms = model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return inner.now_ms(); });
    record.max_rate_hz = request.max_rate_hz;
    record.max_payload_bytes = request.max_payload_bytes;
    record.subscribe = request.subscribe;
    record.tracked = true;
    auto published = runtime::topic_subscriptions::publish_subscription(state, request.connection_id, std::move(record));
    if (!published) return ReplyError{published.error()};
    return model::take_monitor_snapshot(state);
}

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_runtime_log_list_inner(model::SharedMonitorState state,
                                                                                  std::string connection_id) {
    // Both arguments are given away here and must not be used after this line.
    auto listing = logs::list(std::move(state), std::move(connection_id));
    co_return co_await std::move(listing);
}

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_runtime_log_read_inner(
    model::SharedMonitorState state, model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest request) {
    // The request goes on whole; none of its fields is looked at here.
    auto reading = logs::read(std::move(state), std::move(request));
    co_return co_await std::move(reading);
}

}  // namespace tessnet_monitor::services::requests
