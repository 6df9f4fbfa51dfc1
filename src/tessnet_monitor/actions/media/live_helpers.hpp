#pragma once

// The pieces of a live view around its open: the capability and route checks, the currency
// test that turns a change during the start into a refusal, and every way a live view ends
// (one by id, all, one camera's, one vehicle's). A close stops the relay source first, then
// the vehicle's RTSP source when the session's connection still runs the same protocol
// session; a failed remote stop is one "warning" log entry from "media-live", never a
// failed close. An interrupted connection's views are dropped by the link-health code
// (`link_health::interrupt_connection_sessions`), which sends nothing.
//
// The monitor lock is taken only for short sections; the relay is called without it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/executor.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::actions::media {

using model::LiveViewSession;

inline constexpr const char* kLiveViewCapability = "media-live-view-session-v1";
inline constexpr const char* kLiveLogSource = "media-live";
inline constexpr const char* kUnknownLiveSessionText = "unknown live-view session";

// The vehicle's route when the view was opened, and the address the relay may pull from.
struct LiveRoute {
    std::string connection_id;
    std::string entity_uid;
    std::uint64_t session_id = 0;
    std::string vehicle_address;  // the session's peer address, else the address dialled
};

// "unknown vehicle", or "Endpoint requires a newer Bridge for live view" without the
// capability.
std::optional<std::string> require_live_view_session_capability(model::MonitorState& state,
                                                                const std::string& vehicle_key);

// "unknown vehicle: <key>", "select and attach the entity before operating it", "vehicle
// connection is gone"; the connection's state is not looked at here.
model::ReplyOr<LiveRoute> capture_live_route(model::MonitorState& state, const std::string& vehicle_key);

// With the lock held: the connection ACTIVE on that protocol session, the vehicle attached on
// it as that entity, and the camera in the vehicle's catalog when it has one.
bool live_context_is_current(const model::TessnetMonitorInner& inner, const std::string& vehicle_key,
                             const std::string& connection_id, std::uint64_t session_id,
                             const std::string& entity_uid, const std::string& camera_uid);
bool live_session_is_current(const model::TessnetMonitorInner& inner, const LiveViewSession& session);

// "first_idr_timeout", "first_idr_unavailable" or "relay_start_failed".
std::string relay_start_error_category(std::string_view error);

// Takes the lock: the record's connection exists, is ACTIVE and runs its protocol session.
bool route_can_publish(model::MonitorState& state, const LiveViewSession& session);

// Ends the live view `live_session_id`. Only a strict close of an unknown id fails
// ("unknown live-view session").
boost::asio::awaitable<std::optional<std::string>> close_live_session(model::SharedMonitorState state,
                                                                      std::string live_session_id, bool strict);

// Leniently closes, concurrently, every live view the filter selects and waits for them all.
boost::asio::awaitable<void> close_matching_sessions(model::SharedMonitorState state,
                                                     std::function<bool(const LiveViewSession&)> filter);
boost::asio::awaitable<void> close_all_sessions(model::SharedMonitorState state);
boost::asio::awaitable<void> close_camera_sessions(model::SharedMonitorState state, std::string vehicle_key,
                                                   std::string camera_uid);
boost::asio::awaitable<void> close_vehicle_sessions(model::SharedMonitorState state, std::string vehicle_key);

// Sets the state's hook that closes the live views of vehicles that lost their attachment,
// on a task of `executor`; `uninstall` clears it (the lock held).
void install(const model::SharedMonitorState& state, vantor::async::Executor& executor);
void uninstall(model::TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::actions::media
