#pragma once

// The one gateway object of the process: the monitor state, the three outward event
// channels and the record of the embedded HTTP server, shared by the desktop commands and
// the HTTP handlers. Besides the monitor's own snapshot and configuration, its operations'
// records are only declared here (`gateway_records.hpp`): each caller includes the record
// headers of the operations it calls.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/async_mutex.hpp"
#include "async/async_rw_lock.hpp"
#include "async/broadcast.hpp"
#include "async/executor.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "vantor_gateway/config/gateway_config.hpp"
#include "vantor_gateway/http/snapshot_body.hpp"
#include "vantor_gateway/operations/data_file_cache.hpp"
#include "vantor_gateway/operations/gateway_options.hpp"
#include "vantor_gateway/operations/gateway_records.hpp"
#include "vantor_gateway/operations/operations_media.hpp"
#include "vantor_gateway/operations/shared_gateway.hpp"
#include "vantor_gateway/operations/upgraded_sockets.hpp"

namespace vantor_gateway {

namespace http {
class HttpServer;
namespace events {
class EventTexts;
class StreamLosses;
}
}  // namespace http

using tessnet_monitor::model::TessnetShellOutputEvent;
using tessnet_monitor::model::TessnetTelemetrySnapshotEvent;
using tessnet_monitor::model::TessnetVisualSampleEvent;

// The embedded server's record.
struct GatewayHttpRuntime {
  std::shared_ptr<http::HttpServer> server;  // the running server: its shutdown and its task
  GatewayConfig config;
  std::optional<GatewayBuildMeta> build_meta;
  std::optional<std::string> last_error;
  std::optional<std::string> access_token;
  std::optional<boost::asio::ip::tcp::endpoint> bound_addr;
};

class VantorGateway : public std::enable_shared_from_this<VantorGateway> {
 public:
  static std::shared_ptr<VantorGateway> create(boost::asio::any_io_executor executor, GatewayOptions options = {});
  // The program's form: the monitor's tasks and its blocking work run on `executor` too.
  static std::shared_ptr<VantorGateway> create(vantor::async::Executor& executor, GatewayOptions options = {});
  ~VantorGateway();

  VantorGateway(const VantorGateway&) = delete;
  VantorGateway& operator=(const VantorGateway&) = delete;

  const tessnet_monitor::model::SharedMonitorState& monitor() const { return monitor_; }
  boost::asio::any_io_executor executor() const { return executor_; }
  const std::string& window_origin() const { return options_.window_origin; }
  const vantor::async::WaitClock& event_clock() const { return options_.event_clock; }
  const http::TransportLimits& transport_limits() const { return options_.transport; }

  tessnet_monitor::model::TessnetMonitorPublicConfig defaults() const;
  tessnet_monitor::model::TessnetMonitorSnapshot snapshot() const;
  // The snapshot route's body: the snapshot as JSON text, gzipped when `gzip`.
  std::string snapshot_body(bool gzip) const;

  vantor::async::BroadcastReceiver<TessnetTelemetrySnapshotEvent> subscribe_telemetry() const;
  vantor::async::BroadcastReceiver<TessnetVisualSampleEvent> subscribe_visual() const;
  vantor::async::BroadcastReceiver<TessnetShellOutputEvent> subscribe_shell() const;
  // Clones for the monitor's event pump.
  vantor::async::BroadcastSender<TessnetTelemetrySnapshotEvent> telemetry_sender() const { return telemetry_tx_; }
  vantor::async::BroadcastSender<TessnetVisualSampleEvent> visual_sender() const { return visual_tx_; }
  vantor::async::BroadcastSender<TessnetShellOutputEvent> shell_sender() const { return shell_tx_; }

  // ---- the monitor's life cycle, connections and selections; each answers a fresh snapshot
  // or one error text, the same for its desktop command and its route.

  // Starts (or restarts) the monitor with `config`, then runs one LAN scan. Starts and stops
  // run one at a time, in arrival order, on a lock of their own (never the connect lock).
  boost::asio::awaitable<MonitorAnswer> start_monitor(TessnetMonitorConfig config);
  // Stops the monitor: every relay source closed (750 ms each, then aborted), the runtime
  // stopped with its authority releases written first (bounded), and the snapshot after.
  boost::asio::awaitable<TessnetMonitorSnapshot> stop_monitor();
  // The end of the program, after the last monitor stop: the live relay ends for good, so
  // consumers the HTTP server's stop ends start no grace time. Monitor stops only close
  // the relay's sources and leave it serving.
  boost::asio::awaitable<void> shut_down_live_relay();
  boost::asio::awaitable<TessnetMonitorSnapshot> start_discovery();
  // The three connects queue on the monitor's one lifecycle lock for the whole attempt.
  boost::asio::awaitable<MonitorAnswer> connect();
  boost::asio::awaitable<MonitorAnswer> connect_endpoint(std::string remote_ip, std::uint16_t remote_tcp_port);
  boost::asio::awaitable<MonitorAnswer> connect_discovered(std::string device_id);
  boost::asio::awaitable<TessnetMonitorSnapshot> disconnect(std::string connection_id);
  boost::asio::awaitable<MonitorAnswer> retry_clock(std::string connection_id);
  MonitorAnswer select_vehicle(const std::string& vehicle_key);
  MonitorAnswer select_discovered_device(const std::string& device_id);

  // ---- formations, teams, mapping and the endpoint's own business: each answers the
  // vehicle's or endpoint's reply record (a refusal included) or one error text, the same
  // for its desktop command and its route.
  boost::asio::awaitable<OrError<FormationResult>> formation_set(FormationSetRequest request);
  boost::asio::awaitable<OrError<FormationResult>> formation_leader_target(FormationLeaderTargetRequest request);
  // Carries no team id, whatever the request held besides the vehicle key.
  boost::asio::awaitable<OrError<FormationResult>> formation_stop_dynamic(FormationStopRequest request);
  boost::asio::awaitable<OrError<TeamGoalResult>> team_goal(TeamGoalRequest request);
  boost::asio::awaitable<OrError<TeamDemoStartResult>> team_demo_start(TeamDemoStartRequest request);
  boost::asio::awaitable<OrError<TeamModeResult>> set_team_mode(TeamModeRequest request);
  boost::asio::awaitable<OrError<StartupQueueResult>> startup_queue(std::string connection_id,
                                                                   StartupQueueRequest request);
  boost::asio::awaitable<OrError<SeedResult>> relocalization_seed(std::string connection_id, SeedRequest request);
  boost::asio::awaitable<OrError<ActivateMapResult>> relocalization_activate_map(std::string connection_id,
                                                                               std::string path);
  boost::asio::awaitable<OrError<MappingResult>> mapping_start(std::string vehicle_key);
  boost::asio::awaitable<OrError<MappingResult>> mapping_stop(std::string vehicle_key);
  // ---- endpoint management: features, topics, runtime logs; each answers a fresh snapshot
  // or one error text. The feature and runtime-log requests wait for the endpoint (8 s); the
  // topic requests answer once published.
  boost::asio::awaitable<MonitorAnswer> request_feature_list(std::string connection_id);
  boost::asio::awaitable<MonitorAnswer> request_feature_detail(std::string connection_id, std::string feature_name);
  boost::asio::awaitable<MonitorAnswer> request_feature_start(std::string connection_id, std::string feature_name);
  boost::asio::awaitable<MonitorAnswer> request_feature_stop(std::string connection_id, std::string feature_name);
  boost::asio::awaitable<MonitorAnswer> request_topic_list(std::string connection_id);
  boost::asio::awaitable<MonitorAnswer> request_topic_subscription(
      tessnet_monitor::model::TessnetTopicSubscriptionRequest request);
  boost::asio::awaitable<MonitorAnswer> request_runtime_log_list(std::string connection_id);
  boost::asio::awaitable<MonitorAnswer> request_runtime_log_read(
      tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest request);

  // ---- the endpoint's configuration, for the desktop commands and the routes alike.
  boost::asio::awaitable<MonitorAnswer> request_configuration_list(std::string connection_id);
  boost::asio::awaitable<MonitorAnswer> request_configuration_describe(std::string connection_id,
                                                                       std::string resource_id, std::string locale);
  boost::asio::awaitable<MonitorAnswer> request_configuration_get(std::string connection_id, std::string resource_id,
                                                                  std::string variant_id);
  boost::asio::awaitable<MonitorAnswer> request_configuration_patch(config_types::TessnetConfigPatchRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_apply(config_types::TessnetConfigApplyRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_variant_list(
      config_types::TessnetConfigVariantRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_variant_create(
      config_types::TessnetConfigVariantCreateRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_variant_save_current(
      config_types::TessnetConfigVariantSaveCurrentRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_variant_activate(
      config_types::TessnetConfigVariantActivateRequest request);
  boost::asio::awaitable<MonitorAnswer> request_configuration_variant_delete(
      config_types::TessnetConfigVariantDeleteRequest request);

  // ---- the remote shell (one per connection), for its desktop commands and its routes.
  boost::asio::awaitable<OrError<tessnet_monitor::model::TessnetShellSessionSnapshot>> shell_open(
      std::string connection_id, std::uint32_t cols, std::uint32_t rows);
  // `data_base64` is canonical standard base64 ("invalid dataBase64" before anything else).
  boost::asio::awaitable<OrError<std::uint32_t>> shell_write(std::string connection_id, std::string session_uid,
                                                             std::string data_base64);
  // The error text, or none.
  boost::asio::awaitable<std::optional<std::string>> shell_resize(std::string connection_id, std::string session_uid,
                                                                  std::uint32_t cols, std::uint32_t rows);
  boost::asio::awaitable<std::optional<std::string>> shell_close(std::string connection_id, std::string session_uid);
  // ---- one vehicle: attachment, control authority, commands, the UGV shortcuts and the
  // planner (operations/vehicle_actions.cpp); the same for the desktop command and the route.

  // Waits for a background detach of the same vehicle still running, then attaches (8 s).
  boost::asio::awaitable<MonitorAnswer> attach_entity(std::string vehicle_key);
  // Answers at once with the vehicle no longer attached; leases and the remote detach follow
  // in the background.
  TessnetMonitorSnapshot detach_entity(const std::string& vehicle_key);
  boost::asio::awaitable<MonitorAnswer> request_authority(std::string vehicle_key);
  boost::asio::awaitable<MonitorAnswer> release_authority(std::string vehicle_key);
  boost::asio::awaitable<CommandAnswer> send_command(std::string vehicle_key, vehicle_ops::TessnetMonitorCommand command);
  // Each builds the command of its kind from the request's fields, unchanged.
  boost::asio::awaitable<CommandAnswer> ugv_move_point(vehicle_ops::TessnetUgvMovePointRequest request);
  boost::asio::awaitable<CommandAnswer> ugv_velocity(vehicle_ops::TessnetUgvVelocityRequest request);
  boost::asio::awaitable<CommandAnswer> ugv_hold(vehicle_ops::TessnetUgvHoldRequest request);
  boost::asio::awaitable<CommandAnswer> cancel_ugv_action(vehicle_ops::TessnetCancelUgvActionRequest request);
  boost::asio::awaitable<CommandAnswer> ugv_nav_goal(vehicle_ops::TessnetUgvNavGoalRequest request);
  boost::asio::awaitable<CommandAnswer> ugv_waypoint_mission(vehicle_ops::TessnetUgvWaypointMissionRequest request);
  boost::asio::awaitable<CommandAnswer> ugv_return_home(std::string vehicle_key);
  // A named planning action is cancelled by command; anything else cancels the planner's task.
  boost::asio::awaitable<PlannerAnswer> cancel_ugv_planning(vehicle_ops::TessnetCancelUgvPlanningRequest request);
  boost::asio::awaitable<PlannerAnswer> planner_set_home(vehicle_ops::TessnetPlannerSetHomeRequest request);
  boost::asio::awaitable<CommandAnswer> planner_return_home(std::string vehicle_key);
  boost::asio::awaitable<PlannerAnswer> planner_cancel_current(std::string vehicle_key);

  // ---- one vehicle's cameras and live views (operations/camera_operations.cpp); the same
  // for the desktop command and the route.

  // The vehicle's catalog (3 s), kept as its camera context's catalog while it is known.
  boost::asio::awaitable<OrError<CameraCatalog>> camera_list(std::string vehicle_key);
  // Under the media authority; a photo (15 s), a recording's start or stop (8 s each).
  boost::asio::awaitable<OrError<CameraResult>> camera_take_photo(CameraRequest request);
  boost::asio::awaitable<OrError<CameraResult>> camera_set_recording(CameraRequest request, bool start);
  // The route's handle: `streamUrl` is the stream path alone, relative to the gateway's
  // origin, so a LAN browser fetches it from the host it already talks to.
  boost::asio::awaitable<OrError<LiveViewHandle>> camera_open_live_view_for_gateway(CameraRequest request);
  // The desktop's: `streamUrl` is absolute, on loopback at the gateway's port.
  boost::asio::awaitable<OrError<LiveViewHandle>> camera_open_live_view(CameraRequest request);
  // "unknown live-view session" for an id not open; a vehicle that does not answer the
  // remote stop does not fail the close.
  boost::asio::awaitable<std::optional<std::string>> camera_close_live_view(std::string live_session_id);
  // The one consumer of a live view's stream, or the relay's refusal.
  LiveStream subscribe_live_stream(const std::string& token);
  // ---- the vehicle's data files (operations/operations_data_files.cpp): the listing, the
  // copy into the local cache published under a fresh download token, cancel, exports and
  // the partial read; the same for the desktop command and the route.
  boost::asio::awaitable<OrError<file_records::TessnetDataFilePageSnapshot>> data_file_list(
      std::string vehicle_key, file_records::TessnetDataFileListQuery query);
  boost::asio::awaitable<OrError<file_records::TessnetDataFileEntry>> cache_data_file(
      file_records::TessnetDataFileDownloadRequest request, CachedUrlForm form = CachedUrlForm::loopback);
  // The error text, or none.
  std::optional<std::string> cancel_data_file(const std::string& vehicle_key, const std::string& file_id);
  boost::asio::awaitable<OrError<file_records::TessnetDataFileExportResult>> export_data_file_for_gateway(
      file_records::TessnetDataFileDownloadRequest request);
  // Blocks on one file read of at most 262144 bytes.
  OrError<file_records::TessnetDataFilePartialSnapshot> read_data_file_partial(
      const file_records::TessnetDataFilePartialRequest& request);
  // The desktop's own: the native save dialog, then a copy that replaces the chosen file.
  boost::asio::awaitable<OrError<file_records::TessnetDataFileExportResult>> export_data_file_native(
      file_records::TessnetDataFileDownloadRequest request);
  // The desktop's own: the native open dialog ("Point Cloud"), then the upload.
  boost::asio::awaitable<OrError<file_records::TessnetDataFileEntry>> upload_data_file_native(
      file_records::TessnetDataFileUploadRequest request);
  DataFileCache& data_file_cache() { return data_file_cache_; }

  // ---- the flight controller's logs (fc_log/operations_fc_log.cpp), desktop commands only.
  boost::asio::awaitable<OrError<file_records::TessnetFcLogListResult>> fc_log_list(std::string vehicle_key);
  boost::asio::awaitable<OrError<fc_log::TessnetFcLogReadResult>> fc_log_read(std::string vehicle_key, std::int32_t id,
                                                                             std::uint64_t offset,
                                                                             std::uint32_t max_bytes);
  boost::asio::awaitable<OrError<file_records::TessnetFcLogPullResult>> fc_log_pull(
      file_records::TessnetFcLogPullRequest request);
  // The chosen folder, or none when the operator dismissed the picker.
  boost::asio::awaitable<OrError<std::optional<std::string>>> pick_fc_log_directory();

  // The executor whose blocking pool takes file and dialog work; none for a gateway made
  // on a bare io executor.
  vantor::async::Executor* task_executor() const { return tasks_; }
  // ---- media assets (operations/operations_media.cpp); the same for the desktop command
  // and the route.
  boost::asio::awaitable<OrError<media_records::TessnetMediaAssetPageSnapshot>> media_asset_list(
      media_records::TessnetMediaAssetListRequest request);
  // The asset copied, verified and published under a token: "ready" with the loopback
  // `cachedUrl`. A published copy whose file still exists is handed out again without any
  // message to the vehicle.
  boost::asio::awaitable<OrError<MediaAssetSnapshot>> cache_media_asset(std::string vehicle_key, std::string asset_id);
  // The reuse look-up of cache_media_asset.
  boost::asio::awaitable<std::optional<MediaAssetSnapshot>> cached_media_asset(std::string vehicle_key,
                                                                               std::string asset_id);
  // Raises the running transfer's cancel flag; the error text, or none.
  std::optional<std::string> cancel_media_asset_transfer(const std::string& vehicle_key, const std::string& asset_id);
  // A second token for the cached copy, served as an attachment for 60 s; the URL is a path.
  boost::asio::awaitable<OrError<MediaExportResult>> export_media_asset_for_gateway(
      media_records::TessnetMediaAssetDownloadRequest request);
  // The cached copy saved where the operator picks in the native save dialog.
  boost::asio::awaitable<OrError<MediaExportResult>> export_media_asset_native(
      media_records::TessnetMediaAssetDownloadRequest request);
  // The published media files by token; held only for one look-up, walk, insert or removal.
  vantor::async::AsyncRwLock<operations_media::MediaCacheTable>& media_cache() { return media_cache_; }
  // The desktop's native dialogs; none in a gateway without a window.
  const std::shared_ptr<vantor::platform::FileDialogs>& file_dialogs() const { return options_.file_dialogs; }

  // Restarts the HTTP server on the update's port and LAN switch, with the current web source.
  boost::asio::awaitable<OrError<GatewayStatus>> configure_http(GatewayConfigUpdate update);

  // The HTTP server's lifecycle. Starts and stops run one at a time, in the order asked.
  boost::asio::awaitable<OrError<GatewayStatus>> start_http(GatewayConfig config);
  boost::asio::awaitable<void> stop_http();
  void schedule_http_restart(GatewayConfig config);
  boost::asio::awaitable<GatewayStatus> status();
  boost::asio::awaitable<GatewayWebSource> web_source();
  // The same without waiting, for callers outside the executor; both take only the
  // record's short lock.
  GatewayStatus status_now() const;
  GatewayWebSource web_source_now() const;

  UpgradedSockets& upgraded_sockets() { return upgraded_; }
  // The running server's open connections (its event sockets included) and how many it has
  // let in; none when no server runs.
  std::size_t open_http_connections() const;
  std::uint64_t admitted_http_connections() const;
  // The connection records the running server has looked at to admit callers (none: no server).
  std::uint64_t examined_http_connections() const;
  // The event sockets' shared frame texts.
  http::events::EventTexts& event_texts() const { return *event_texts_; }
  // What the event sockets' and event streams' clients lost to their bounds, all of them.
  const std::shared_ptr<http::events::StreamLosses>& event_losses() const { return event_losses_; }

 private:
  VantorGateway(boost::asio::any_io_executor executor, GatewayOptions options);
  boost::asio::awaitable<void> stop_locked(bool final_stop);
  static boost::system::error_code open_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                                 const boost::asio::ip::tcp::endpoint& wanted, bool share);
  std::uint16_t serving_port() const;
  void server_ended(const http::HttpServer* server, const std::string& error);
  // Live views closed (each vehicle told to stop its source), then every relay source, as
  // before every stop and start; the relay goes on serving views opened afterwards.
  boost::asio::awaitable<void> close_live_media();
  // The runtime's own start or stop on the blocking pool: both wait (bounded) while the
  // library writes the lease releases of the runtime that goes.
  boost::asio::awaitable<std::optional<std::string>> start_runtime(TessnetMonitorConfig config);
  boost::asio::awaitable<void> stop_runtime();

  boost::asio::any_io_executor executor_;
  GatewayOptions options_;
  tessnet_monitor::model::SharedMonitorState monitor_;
  mutable http::SnapshotBody snapshot_body_;  // its buffers kept between the route's polls
  vantor::async::BroadcastSender<TessnetTelemetrySnapshotEvent> telemetry_tx_;
  vantor::async::BroadcastSender<TessnetVisualSampleEvent> visual_tx_;
  vantor::async::BroadcastSender<TessnetShellOutputEvent> shell_tx_;
  mutable std::mutex server_mutex_;  // held only while the record is read or written
  GatewayHttpRuntime server_;
  vantor::async::AsyncMutex<std::monostate> lifecycle_;  // starts and stops, in arrival order
  vantor::async::Executor* tasks_ = nullptr;  // the monitor's tasks and blocking work
  // The monitor's starts and stops, in arrival order; not the connect lock, so a stop
  // (the program's exit among them) never queues behind a connection attempt.
  vantor::async::AsyncMutex<std::monostate> monitor_lifecycle_;
  UpgradedSockets upgraded_;
  std::unique_ptr<http::events::EventTexts> event_texts_;
  std::shared_ptr<http::events::StreamLosses> event_losses_;
  DataFileCache data_file_cache_;  // download tokens of cached data files

  struct PublishedDataFile;  // operations/published_data_file.hpp
  // The download and the token just made for it, whose entry the export and the log pull
  // copy (never another token's entry of the same file id, which may be another vehicle's).
  boost::asio::awaitable<OrError<PublishedDataFile>> publish_data_file(
      file_records::TessnetDataFileDownloadRequest request, CachedUrlForm form);
  vantor::async::AsyncRwLock<operations_media::MediaCacheTable> media_cache_;
};

}  // namespace vantor_gateway
