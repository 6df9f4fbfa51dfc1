/*
 * Builds the table of 85 API routes that the router matches requests against. It is made in two
 * passes over one local vector: the rows come first with method, path, input kind and an empty
 * handler, then plug finds a row by method and path and puts its handler in. The order of the rows
 * is the order of the finished table; the order of the plug calls has no effect. route_table makes
 * the table on its first call and hands out that same one from then on.
 */
#include "vantor_gateway/http/events/events.hpp"
#include "vantor_gateway/http/handlers/data_files/data_files.hpp"
#include "vantor_gateway/http/handlers/endpoint_business/endpoint_business.hpp"
#include "vantor_gateway/http/handlers/formation/formation.hpp"
#include "vantor_gateway/http/handlers/mapping/mapping.hpp"
#include "vantor_gateway/http/handlers/media/camera_routes.hpp"
#include "vantor_gateway/http/handlers/media/live_view.hpp"
#include "vantor_gateway/http/handlers/media/media_assets.hpp"
#include "vantor_gateway/http/handlers/media/media_files.hpp"
#include "vantor_gateway/http/handlers/monitor/endpoint_routes.hpp"
#include "vantor_gateway/http/handlers/monitor/stop.hpp"
#include "vantor_gateway/http/handlers/team/team.hpp"
#include "vantor_gateway/http/handlers/session/monitor_routes.hpp"
#include "vantor_gateway/http/handlers/session/session.hpp"
#include "vantor_gateway/http/handlers/shell/shell_routes.hpp"
#include "vantor_gateway/http/handlers/session/vehicle_routes.hpp"
#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http {

namespace {

// The third field of a row steers the router: json_body has the body read and kept for the
// handler, while nothing, query and token have it cleared before the handler runs. A new route
// needs a row here, a plug call below and an entry in the route table test, which checks the
// counts and the order. The text after each row names a handler for the reader only; the plug
// calls decide.
std::vector<RouteSpec> build_table() {
  // The handlers of the session, vehicle, team, endpoint and media routes join as they land.
  std::vector<RouteSpec> table = {
      {"GET", "/gateway/status", RouteInput::nothing, {}},  // session::gateway_status
      {"PUT", "/gateway/config", RouteInput::json_body, {}},  // session::update_gateway_config
      {"POST", "/diagnostics/frontend-error", RouteInput::json_body, {}},  // session::frontend_error
      {"GET", "/tessnet/defaults", RouteInput::nothing, {}},  // session::tessnet_defaults
      {"POST", "/tessnet/discovery/start", RouteInput::nothing, {}},  // session::start_discovery
      {"GET", "/tessnet/snapshot", RouteInput::nothing, {}},  // session::snapshot
      {"GET", "/tessnet/telemetry", RouteInput::nothing, {}},  // session::telemetry_stream
      {"GET", "/events", RouteInput::nothing, {}},  // events::host_events
      {"POST", "/tessnet/start", RouteInput::json_body, {}},  // session::start_monitor
      {"POST", "/tessnet/connect", RouteInput::nothing, {}},  // session::connect
      {"POST", "/tessnet/connect/endpoint", RouteInput::json_body, {}},  // session::connect_endpoint
      {"POST", "/tessnet/connect/discovered", RouteInput::json_body, {}},  // session::connect_discovered
      {"POST", "/tessnet/disconnect", RouteInput::json_body, {}},  // session::disconnect
      {"POST", "/tessnet/clock/retry", RouteInput::json_body, {}},  // session::retry_clock
      {"POST", "/tessnet/entities/attach", RouteInput::json_body, {}},  // session::attach_entity
      {"POST", "/tessnet/entities/detach", RouteInput::json_body, {}},  // session::detach_entity
      {"POST", "/tessnet/discovered/select", RouteInput::json_body, {}},  // session::select_discovered_device
      {"POST", "/tessnet/vehicles/select", RouteInput::json_body, {}},  // session::select_vehicle
      {"POST", "/tessnet/authority/request", RouteInput::json_body, {}},  // session::request_authority
      {"POST", "/tessnet/authority/release", RouteInput::json_body, {}},  // session::release_authority
      {"POST", "/tessnet/commands", RouteInput::json_body, {}},  // session::send_command
      {"POST", "/tessnet/ugv/move-point", RouteInput::json_body, {}},  // session::ugv_move_point
      {"POST", "/tessnet/ugv/velocity", RouteInput::json_body, {}},  // session::ugv_velocity
      {"POST", "/tessnet/ugv/hold", RouteInput::json_body, {}},  // session::ugv_hold
      {"POST", "/tessnet/ugv/cancel", RouteInput::json_body, {}},  // session::cancel_ugv_action
      {"POST", "/tessnet/ugv/nav-goal", RouteInput::json_body, {}},  // session::ugv_nav_goal
      {"POST", "/tessnet/ugv/waypoint-mission", RouteInput::json_body, {}},  // session::ugv_waypoint_mission
      {"POST", "/tessnet/ugv/return-home", RouteInput::json_body, {}},  // session::ugv_return_home
      {"POST", "/tessnet/ugv/planning/cancel", RouteInput::json_body, {}},  // session::cancel_ugv_planning
      {"POST", "/tessnet/planner/return", RouteInput::json_body, {}},  // planner::planner_return_home
      {"POST", "/tessnet/planner/cancel", RouteInput::json_body, {}},  // planner::planner_cancel_current
      {"POST", "/tessnet/planner/home", RouteInput::json_body, {}},  // planner::planner_set_home
      {"POST", "/tessnet/formation/set", RouteInput::json_body, {}},  // formation::formation_set
      {"POST", "/tessnet/team/goal", RouteInput::json_body, {}},  // team::team_goal
      {"POST", "/tessnet/team/mode", RouteInput::json_body, {}},  // endpoint_business::set_team_mode
      {"POST", "/tessnet/team-demo/start", RouteInput::json_body, {}},  // team::team_demo_start
      {"POST", "/tessnet/formation/leader-target", RouteInput::json_body, {}},  // formation::formation_leader_target
      {"POST", "/tessnet/formation/stop-dynamic", RouteInput::json_body, {}},  // formation::formation_stop_dynamic
      {"POST", "/tessnet/startup-queue", RouteInput::json_body, {}},  // endpoint_business::startup_queue
      {"POST", "/tessnet/relocalization/seed", RouteInput::json_body, {}},  // endpoint_business::relocalization_seed
      {"POST", "/tessnet/relocalization/activate-map", RouteInput::json_body, {}},  // endpoint_business::relocalization_activate_map
      {"POST", "/tessnet/mapping/start", RouteInput::json_body, {}},  // mapping::mapping_start
      {"POST", "/tessnet/mapping/stop", RouteInput::json_body, {}},  // mapping::mapping_stop
      {"POST", "/tessnet/shell/open", RouteInput::json_body, {}},  // shell::shell_open
      {"POST", "/tessnet/shell/write", RouteInput::json_body, {}},  // shell::shell_write
      {"POST", "/tessnet/shell/resize", RouteInput::json_body, {}},  // shell::shell_resize
      {"POST", "/tessnet/shell/close", RouteInput::json_body, {}},  // shell::shell_close
      {"GET", "/tessnet/shell/events", RouteInput::query, {}},  // shell::shell_events
      {"POST", "/tessnet/features/list", RouteInput::json_body, {}},  // monitor::request_feature_list
      {"POST", "/tessnet/features/detail", RouteInput::json_body, {}},  // monitor::request_feature_detail
      {"POST", "/tessnet/features/start", RouteInput::json_body, {}},  // monitor::request_feature_start
      {"POST", "/tessnet/features/stop", RouteInput::json_body, {}},  // monitor::request_feature_stop
      {"POST", "/tessnet/topics/list", RouteInput::json_body, {}},  // monitor::request_topic_list
      {"POST", "/tessnet/topics/subscription", RouteInput::json_body, {}},  // monitor::request_topic_subscription
      {"POST", "/tessnet/configuration/list", RouteInput::json_body, {}},  // monitor::request_configuration_list
      {"POST", "/tessnet/configuration/describe", RouteInput::json_body, {}},  // monitor::request_configuration_describe
      {"POST", "/tessnet/configuration/get", RouteInput::json_body, {}},  // monitor::request_configuration_get
      {"POST", "/tessnet/configuration/patch", RouteInput::json_body, {}},  // monitor::request_configuration_patch
      {"POST", "/tessnet/configuration/apply", RouteInput::json_body, {}},  // monitor::request_configuration_apply
      {"POST", "/tessnet/configuration/variants/list", RouteInput::json_body, {}},  // monitor::request_configuration_variant_list
      {"POST", "/tessnet/configuration/variants/create", RouteInput::json_body, {}},  // monitor::request_configuration_variant_create
      {"POST", "/tessnet/configuration/variants/save-current", RouteInput::json_body, {}},  // monitor::request_configuration_variant_save_current
      {"POST", "/tessnet/configuration/variants/activate", RouteInput::json_body, {}},  // monitor::request_configuration_variant_activate
      {"POST", "/tessnet/configuration/variants/delete", RouteInput::json_body, {}},  // monitor::request_configuration_variant_delete
      {"POST", "/tessnet/runtime-logs/list", RouteInput::json_body, {}},  // monitor::request_runtime_log_list
      {"POST", "/tessnet/runtime-logs/read", RouteInput::json_body, {}},  // monitor::request_runtime_log_read
      {"POST", "/tessnet/cameras/list", RouteInput::json_body, {}},  // media::camera_list
      {"POST", "/tessnet/cameras/photo", RouteInput::json_body, {}},  // media::camera_take_photo
      {"POST", "/tessnet/cameras/recording/start", RouteInput::json_body, {}},  // media::camera_start_recording
      {"POST", "/tessnet/cameras/recording/stop", RouteInput::json_body, {}},  // media::camera_stop_recording
      {"POST", "/tessnet/cameras/live/open", RouteInput::json_body, {}},  // media::camera_open_live_view
      {"POST", "/tessnet/cameras/live/close", RouteInput::json_body, {}},  // media::camera_close_live_view
      {"POST", "/tessnet/media/list", RouteInput::json_body, {}},  // media::media_asset_list
      {"POST", "/tessnet/media/download", RouteInput::json_body, {}},  // media::media_download
      {"POST", "/tessnet/media/cancel", RouteInput::json_body, {}},  // media::media_cancel
      {"POST", "/tessnet/media/export", RouteInput::json_body, {}},  // media::media_export
      {"POST", "/tessnet/data-files/list", RouteInput::json_body, {}},  // data_files::list
      {"POST", "/tessnet/data-files/download", RouteInput::json_body, {}},  // data_files::download
      {"POST", "/tessnet/data-files/cancel", RouteInput::json_body, {}},  // data_files::cancel
      {"POST", "/tessnet/data-files/export", RouteInput::json_body, {}},  // data_files::export
      {"POST", "/tessnet/data-files/partial", RouteInput::json_body, {}},  // data_files::partial
      {"GET", "/data-files/{token}", RouteInput::token, {}},  // data_files::file
      {"GET", "/media/live/{token}", RouteInput::token, {}},  // media::media_live_stream
      {"GET", "/media/{token}", RouteInput::token, {}},  // media::media_file
      {"POST", "/tessnet/stop", RouteInput::nothing, {}},  // monitor::stop_monitor
  };
  // Compares text, not pointers, as both arguments are string views; the path must be written as
  // in the row, braces included. A pair that fits no row changes nothing, and the row that was
  // meant keeps its empty handler, for which Router::run answers 501. A pair must stand in the
  // table only once: the handler is moved into the first row that fits, so a second would get what
  // the move left behind.
  auto plug = [&table](std::string_view method, std::string_view path, RouteHandler handler) {
    for (auto& route : table) {
      if (route.method == method && route.path == path) route.handler = std::move(handler);
    }
  };
  // Passed by name, without a call: the function itself serves as the handler. The eight rows with
  // input nothing, the query row and two of the three token rows are plugged this way.
  plug("GET", "/gateway/status", session::gateway_status);
  // Called first: what the call returns is the handler, and the table keeps it. The call runs
  // once, while the table is built, not for each request. The 73 JSON rows are plugged this way.
  // json_route in the router's header builds a handler of this kind, which parses the body before
  // it calls the function it was given.
  plug("PUT", "/gateway/config", session::update_gateway_config());
  plug("POST", "/diagnostics/frontend-error", session::frontend_error());
  // The key leaves out "/api/v1", which decide cuts off before the lookup.
  plug("GET", "/events", events::host_events);
  plug("GET", "/tessnet/defaults", session::tessnet_defaults);
  // A POST without input: decide still asks for a JSON content type, and a body that is sent is
  // cleared before the handler runs.
  plug("POST", "/tessnet/discovery/start", session::start_discovery);
  plug("GET", "/tessnet/snapshot", session::snapshot);
  plug("GET", "/tessnet/telemetry", session::telemetry_stream);
  plug("POST", "/tessnet/start", session::start_monitor());
  // The whole path is the key, so this row does not catch "/tessnet/connect/endpoint" or
  // "/tessnet/connect/discovered"; those have rows of their own.
  plug("POST", "/tessnet/connect", session::connect);
  plug("POST", "/tessnet/connect/endpoint", session::connect_endpoint());
  plug("POST", "/tessnet/connect/discovered", session::connect_discovered());
  plug("POST", "/tessnet/disconnect", session::disconnect());
  plug("POST", "/tessnet/clock/retry", session::retry_clock());
  plug("POST", "/tessnet/discovered/select", session::select_discovered_device());
  plug("POST", "/tessnet/vehicles/select", session::select_vehicle());
  plug("POST", "/tessnet/stop", monitor::stop_monitor);
  plug("POST", "/tessnet/formation/set", formation::formation_set());
  plug("POST", "/tessnet/formation/leader-target", formation::formation_leader_target());
  plug("POST", "/tessnet/formation/stop-dynamic", formation::formation_stop_dynamic());
  plug("POST", "/tessnet/team/goal", team::team_goal());
  plug("POST", "/tessnet/team-demo/start", team::team_demo_start());
  // The namespace does not follow from the path: team/goal is handled in team, but team/mode in
  // endpoint_business.
  plug("POST", "/tessnet/team/mode", endpoint_business::set_team_mode());
  plug("POST", "/tessnet/startup-queue", endpoint_business::startup_queue());
  plug("POST", "/tessnet/relocalization/seed", endpoint_business::relocalization_seed());
  plug("POST", "/tessnet/relocalization/activate-map", endpoint_business::relocalization_activate_map());
  // Start and stop are two paths with a POST each, not two methods on one path; a GET on either is
  // a known path with the wrong method and gets 405 with "Allow: POST".
  plug("POST", "/tessnet/mapping/start", mapping::mapping_start());
  plug("POST", "/tessnet/mapping/stop", mapping::mapping_stop());
  // The remote shell and its output stream.
  plug("POST", "/tessnet/shell/open", shell::shell_open());
  plug("POST", "/tessnet/shell/write", shell::shell_write());
  plug("POST", "/tessnet/shell/resize", shell::shell_resize());
  plug("POST", "/tessnet/shell/close", shell::shell_close());
  // The one row with input query: the handler takes what it needs from the query string and
  // answers 400 when connectionId is missing, as the router test expects. Being a GET, it is not
  // asked for a content type.
  plug("GET", "/tessnet/shell/events", shell::shell_events);
  // Features, topics and runtime logs.
  plug("POST", "/tessnet/features/list", monitor::request_feature_list());
  plug("POST", "/tessnet/features/detail", monitor::request_feature_detail());
  plug("POST", "/tessnet/features/start", monitor::request_feature_start());
  plug("POST", "/tessnet/features/stop", monitor::request_feature_stop());
  plug("POST", "/tessnet/topics/list", monitor::request_topic_list());
  plug("POST", "/tessnet/topics/subscription", monitor::request_topic_subscription());
  // In the table the two runtime log rows stand after the configuration rows; here they come
  // before them, which changes nothing.
  plug("POST", "/tessnet/runtime-logs/list", monitor::request_runtime_log_list());
  plug("POST", "/tessnet/runtime-logs/read", monitor::request_runtime_log_read());
  // The endpoint's configuration.
  plug("POST", "/tessnet/configuration/list", monitor::request_configuration_list());
  plug("POST", "/tessnet/configuration/describe", monitor::request_configuration_describe());
  plug("POST", "/tessnet/configuration/get", monitor::request_configuration_get());
  // Here patch is the last segment of a POST path, not the HTTP method.
  plug("POST", "/tessnet/configuration/patch", monitor::request_configuration_patch());
  plug("POST", "/tessnet/configuration/apply", monitor::request_configuration_apply());
  // "configuration/list" and "configuration/variants/list" are separate keys that lead to handlers
  // with similar names. A swapped pair would pass the route table test, which sees that a row has
  // a handler but not which one.
  plug("POST", "/tessnet/configuration/variants/list", monitor::request_configuration_variant_list());
  plug("POST", "/tessnet/configuration/variants/create", monitor::request_configuration_variant_create());
  plug("POST", "/tessnet/configuration/variants/save-current", monitor::request_configuration_variant_save_current());
  plug("POST", "/tessnet/configuration/variants/activate", monitor::request_configuration_variant_activate());
  // As with patch above, delete is part of the path; the method stays POST, so the JSON body is
  // read.
  plug("POST", "/tessnet/configuration/variants/delete", monitor::request_configuration_variant_delete());
  // One vehicle: attachment, authority, commands, the UGV shortcuts, the planner.
  plug("POST", "/tessnet/entities/attach", session::attach_entity());
  plug("POST", "/tessnet/entities/detach", session::detach_entity());
  plug("POST", "/tessnet/authority/request", session::request_authority());
  plug("POST", "/tessnet/authority/release", session::release_authority());
  plug("POST", "/tessnet/commands", session::send_command());
  plug("POST", "/tessnet/ugv/move-point", session::ugv_move_point());
  plug("POST", "/tessnet/ugv/velocity", session::ugv_velocity());
  plug("POST", "/tessnet/ugv/hold", session::ugv_hold());
  // Three paths end in cancel and lead to three handlers: ugv/cancel here, ugv/planning/cancel and
  // planner/cancel below.
  plug("POST", "/tessnet/ugv/cancel", session::cancel_ugv_action());
  plug("POST", "/tessnet/ugv/nav-goal", session::ugv_nav_goal());
  plug("POST", "/tessnet/ugv/waypoint-mission", session::ugv_waypoint_mission());
  plug("POST", "/tessnet/ugv/return-home", session::ugv_return_home());
  plug("POST", "/tessnet/ugv/planning/cancel", session::cancel_ugv_planning());
  // The three planner rows go to a namespace of their own, unlike the other vehicle rows, which go
  // to session.
  plug("POST", "/tessnet/planner/home", planner::planner_set_home());
  plug("POST", "/tessnet/planner/return", planner::planner_return_home());
  plug("POST", "/tessnet/planner/cancel", planner::planner_cancel_current());
  // Cameras and live views.
  plug("POST", "/tessnet/cameras/list", media::camera_list());
  plug("POST", "/tessnet/cameras/photo", media::camera_take_photo());
  plug("POST", "/tessnet/cameras/recording/start", media::camera_start_recording());
  plug("POST", "/tessnet/cameras/recording/stop", media::camera_stop_recording());
  plug("POST", "/tessnet/cameras/live/open", media::camera_open_live_view());
  plug("POST", "/tessnet/cameras/live/close", media::camera_close_live_view());
  // Three segments, against two in "/media/{token}", so "/media/live/0123" fits this pattern alone
  // and yields "0123". "/media/live" without a token fits the other one, which then captures
  // "live". The braces are plain text to plug; they gain their meaning in path_matches.
  plug("GET", "/media/live/{token}", media::media_live_stream);
  // The vehicle's data files and their download tokens.
  plug("POST", "/tessnet/data-files/list", data_files::list());
  plug("POST", "/tessnet/data-files/download", data_files::download());
  plug("POST", "/tessnet/data-files/cancel", data_files::cancel());
  // export is a keyword of C++, so this function cannot bear the last word of its path as list,
  // download, cancel and partial do.
  plug("POST", "/tessnet/data-files/export", data_files::export_file());
  plug("POST", "/tessnet/data-files/partial", data_files::partial());
  // The segment arrives as the handler's third argument: "/data-files/abc" gives "abc". It ends at
  // the next slash, so "/data-files/a/b" is no route.
  plug("GET", "/data-files/{token}", data_files::file);
  // Media assets and their cached files.
  plug("POST", "/tessnet/media/list", media::media_asset_list());
  plug("POST", "/tessnet/media/download", media::media_download());
  plug("POST", "/tessnet/media/cancel", media::media_cancel());
  plug("POST", "/tessnet/media/export", media::media_export());
  // The one token row whose handler is made by a call; plug takes it either way, since both forms
  // become a RouteHandler.
  plug("GET", "/media/{token}", media::media_file());
  // plug holds this vector by reference, so it must not be used once the table is returned.
  return table;
}

}  // namespace

// The first caller builds the table, and C++ makes other threads wait until it is done. Nothing
// changes it afterwards: decisions hold pointers to its rows and the router's index holds views of
// its paths, so the rows must stay in place.
const std::vector<RouteSpec>& route_table() {
  // RouteIndex calls this while it builds itself, so the table is complete before the index and is
  // destroyed after it.
  static const std::vector<RouteSpec> table = build_table();
  return table;
}

}  // namespace vantor_gateway::http
