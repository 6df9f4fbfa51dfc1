#include "tessnet_monitor/actions/media/live_helpers.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessnet_monitor/actions/media/live.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace tessnet_monitor::actions::media {

namespace asio = boost::asio;
using model::TessnetMonitorInner;
using runtime::media_supervisor::H264LiveRelay;

std::optional<std::string> require_live_view_session_capability(model::MonitorState& state,
                                                                const std::string& vehicle_key) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<std::string> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return "unknown vehicle";
        const auto& capabilities = vehicle->second.capabilities;
        if (std::find(capabilities.begin(), capabilities.end(), kLiveViewCapability) == capabilities.end()) {
            return "Endpoint requires a newer Bridge for live view";
        }
        return std::nullopt;
    });
}

model::ReplyOr<LiveRoute> capture_live_route(model::MonitorState& state, const std::string& vehicle_key) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<LiveRoute> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return model::ReplyError{"unknown vehicle: " + vehicle_key};
        if (!vehicle->second.attached) return model::ReplyError{"select and attach the entity before operating it"};
        const auto connection = inner.connections.find(vehicle->second.connection_id);
        if (connection == inner.connections.end()) return model::ReplyError{"vehicle connection is gone"};
        const model::ConnectionContext& c = connection->second;
        return LiveRoute{c.connection_id.empty() ? connection->first : c.connection_id, vehicle->second.entity_uid,
                         c.session_id, c.peer.address.empty() ? c.remote_ip : c.peer.address};
    });
}

bool live_context_is_current(const TessnetMonitorInner& inner, const std::string& vehicle_key,
                             const std::string& connection_id, std::uint64_t session_id,
                             const std::string& entity_uid, const std::string& camera_uid) {
    const LiveViewSession probe{vehicle_key, camera_uid, connection_id, entity_uid, session_id};
    if (!probe.is_current(inner)) return false;
    const auto& catalog = inner.vehicles.at(vehicle_key).camera.catalog;
    if (!catalog) return true;
    return std::any_of(catalog->cameras.begin(), catalog->cameras.end(),
                       [&](const auto& camera) { return camera.camera_uid == camera_uid; });
}

bool live_session_is_current(const TessnetMonitorInner& inner, const LiveViewSession& session) {
    return live_context_is_current(inner, session.vehicle_key, session.connection_id, session.session_id,
                                   session.entity_uid, session.camera_uid);
}

std::string relay_start_error_category(std::string_view error) {
    if (error.find("startup timed out") != std::string_view::npos) return "first_idr_timeout";
    if (error.find("before the first H.264 IDR frame") != std::string_view::npos) return "first_idr_unavailable";
    return "relay_start_failed";
}

bool route_can_publish(model::MonitorState& state, const LiveViewSession& session) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection = inner.connections.find(session.connection_id);
        return connection != inner.connections.end() && connection->second.state == model::ConnectionState::active &&
               connection->second.session_id == session.session_id;
    });
}

asio::awaitable<std::optional<std::string>> close_live_session(model::SharedMonitorState state,
                                                              std::string live_session_id, bool strict) {
    struct Found {
        std::optional<LiveViewSession> session;
        std::shared_ptr<H264LiveRelay> relay;
    };
    // The record goes first, before its source and the vehicle's side are closed: a close of the
    // same session meanwhile (its console, whose stream just ended because another console
    // opened the camera) must find it gone, not close it a second time and call that success.
    Found found = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        Found out;
        if (const auto at = inner.live_view_sessions.find(live_session_id); at != inner.live_view_sessions.end()) {
            out.session = at->second;
            inner.live_view_sessions.erase(at);
        }
        out.relay = inner.resources.live_relay;
        return out;
    });
    if (!found.session) co_return strict ? std::optional<std::string>(kUnknownLiveSessionText) : std::nullopt;
    if (found.relay) {
        auto closing = found.relay->close_source(live_session_id);
        co_await std::move(closing);
    }
    std::optional<std::string> remote_failure;
    if (route_can_publish(*state, *found.session)) {
        auto stopping = close_remote_view_session(state, *found.session);
        remote_failure = co_await std::move(stopping);
    }
    if (remote_failure) {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            model::push_log(inner, "warning", kLiveLogSource, "live-view Session close failed: " + *remote_failure);
        });
    }
    co_return std::nullopt;
}

asio::awaitable<void> close_matching_sessions(model::SharedMonitorState state,
                                              std::function<bool(const LiveViewSession&)> filter) {
    const std::vector<std::string> ids = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        std::vector<std::string> out;
        for (const auto& [id, session] : inner.live_view_sessions) {
            if (filter(session)) out.push_back(id);
        }
        return out;
    });
    if (ids.empty()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    using Close = decltype(asio::co_spawn(executor, close_live_session(state, std::string(), false), asio::deferred));
    std::vector<Close> closes;
    closes.reserve(ids.size());
    for (const std::string& id : ids) closes.push_back(asio::co_spawn(executor, close_live_session(state, id, false), asio::deferred));
    auto group = asio::experimental::make_parallel_group(std::move(closes));
    auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)co_await std::move(waiting);
}

asio::awaitable<void> close_all_sessions(model::SharedMonitorState state) {
    auto closing = close_matching_sessions(std::move(state), [](const LiveViewSession&) { return true; });
    co_await std::move(closing);
}

asio::awaitable<void> close_camera_sessions(model::SharedMonitorState state, std::string vehicle_key,
                                            std::string camera_uid) {
    auto closing = close_matching_sessions(std::move(state), [&](const LiveViewSession& s) {
        return s.vehicle_key == vehicle_key && s.camera_uid == camera_uid;
    });
    co_await std::move(closing);
}

asio::awaitable<void> close_vehicle_sessions(model::SharedMonitorState state, std::string vehicle_key) {
    auto closing =
        close_matching_sessions(std::move(state), [&](const LiveViewSession& s) { return s.vehicle_key == vehicle_key; });
    co_await std::move(closing);
}

namespace {

asio::awaitable<void> close_detached(model::SharedMonitorState state, std::vector<std::string> vehicle_keys) {
    for (std::string& key : vehicle_keys) {
        auto closing = close_vehicle_sessions(state, std::move(key));
        co_await std::move(closing);
    }
}

}  // namespace

void install(const model::SharedMonitorState& state, vantor::async::Executor& executor) {
    // The hook lives in the state it reaches: it holds the state weakly.
    std::weak_ptr<model::MonitorState> weak = state;
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        inner.runtime_hooks.close_vehicle_sessions = [weak, &executor](model::MonitorState&,
                                                                        std::vector<std::string> vehicle_keys) {
            if (auto shared = weak.lock()) executor.spawn("media-live-detach", close_detached(shared, std::move(vehicle_keys)));
        };
    });
}

void uninstall(TessnetMonitorInner& inner) { inner.runtime_hooks.close_vehicle_sessions = nullptr; }

}  // namespace tessnet_monitor::actions::media
