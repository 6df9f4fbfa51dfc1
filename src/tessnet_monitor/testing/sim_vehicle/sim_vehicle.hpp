#pragma once

// A simulated vehicle endpoint: the program's binding over the real libtessnet_ffi,
// listening on 127.0.0.1, answering a ground station with the program's own codecs. Its
// library runs the hand-shake (secret and profiles below) and grants and enforces real
// authority leases; the vehicle itself answers the entity directory, attachment, clock
// synchronisation, the stream catalog and subscriptions, its cameras and media assets
// (sim_media.hpp), and streams state samples to the sessions that subscribed. What it does with each request is its script (sim_script.hpp).
//
// Threads: one responder (events in, replies out, late replies when due) and one streamer
// (samples on schedule). Both end in the destructor, before the runtime goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet/v2/runtime_config.hpp"
#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_configuration.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_files.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_endpoint_services.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_features.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_media.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_script.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_wire_recorder.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_services.hpp"

namespace tessnet_monitor::testing {

// `topic` carries opaque bytes, as a bridged middleware topic would; `point_cloud` carries
// "TNPC" frames as visual samples, which go out on the session's lossy lane once the
// station has bound it (on the control connection before).
enum class SimStreamKind : std::uint8_t {
    odometry,
    flight_control,
    localization,
    gimbal,
    uav_planning,
    mapping,
    topic,
    point_cloud,
    uav_control,  // UavControlState with fsm_state 3 (under position control)
    ugv_control,  // UgvControlState: odometry ready, battery, the options' drive type
    relocalization,  // RelocalizationStateSnapshot of the endpoint: idle, no map yet
    formation,       // FormationState 2.7 of the stream's owner: the swarm's `SimFormationState`
    odometry_topic,  // a bridged nav_msgs/Odometry topic as JSON, standing at one point
    host_system,     // the endpoint's host-system load: `kSimHostSystem` below
    status_summary,  // the first entity's SummarySnapshot: sim_status_summary_data, following its state
};

struct SimStream {
    std::string stream_uid;
    SimStreamKind kind = SimStreamKind::odometry;
    double rate_hz = 10.0;
    // The stream's catalog entry and samples: the kind's type unless given, this encoding,
    // and these metadata keys over the vehicle's own ("stream.name", "owner.entity_uid",
    // "stream.class").
    std::optional<tessnet::v2::TypeRef> type_ref{};
    std::string encoding = "application/x-protobuf";
    std::map<std::string, std::string> metadata{};
    // A hostile vehicle's stream: for this long after its first subscription in a session it
    // ignores both rates and sends back to back, as fast as its library takes the samples
    // (stamps a microsecond apart), then keeps `rate_hz` again. Zero: never.
    std::chrono::milliseconds flood_for{0};
};

// A pose the vehicle holds, standing still and facing `yaw_rad` (+x unless turned). Without `scene_transform` its
// localization gives the local pose only (transform unavailable), as before a map is matched.
struct SimPose {
    double x = 0;
    double y = 0;
    double z = 0;
    bool scene_transform = true;
    // Where the local frame sits in the scene: a translation and a turn about z.
    double scene_x = 0;
    double scene_y = 0;
    double scene_z = 0;
    double scene_yaw_rad = 0;
    double yaw_rad = 0;  // the heading in the local frame (a UGV's goals turn it)
};

struct SimEntity {
    std::string entity_uid;
    std::string agent_type = "uav";
    std::string display_name;
    std::string hardware_id;
    std::vector<std::string> capabilities;
    std::map<std::string, std::string> attributes;
};

// One chunk of remote-shell output. The vehicle adds the open session's
// "shell.session_uid" unless `metadata` names one itself.
struct SimShellOutput {
    std::string data;
    std::map<std::string, std::string> metadata{};
};

struct SimVehicleOptions {
    // A uid of the shape real vehicles have ("V", three letters or digits, twelve digits):
    // the station's discovery accepts no other.
    std::string endpoint_uid = "VSIM000000000001";
    std::string node_name = "vantor-sim-vehicle";
    std::string shared_secret = std::string(tessnet::v2::default_shared_secret());
    std::uint16_t listen_port = 0;  // 0: the system picks one
    std::vector<tessnet::v2::Profile> profiles = default_profiles();
    std::vector<SimEntity> entities = {default_entity()};
    std::vector<SimStream> streams = default_streams();
    std::vector<SimRule> script;
    std::string directory_revision = "sim-1";
    std::string catalog_revision = "sim-catalog-1";
    SimConfiguration configuration;  // served over the configuration family
    std::vector<SimRuntimeLog> runtime_logs;
    // Stations then reach the vehicle through a recorder on 127.0.0.1 (`wire_log`), which
    // sees the frames the library consumes itself, such as authority requests.
    bool record_wire = false;
    // Negotiates the shell profile ("org.tessnet.shell" 1.0) and answers its requests; the
    // output chunks are streamed, in order, once the station subscribes to a session's output.
    bool shell = false;
    std::vector<SimShellOutput> shell_output;
    std::vector<SimFcLog> fc_logs;
    std::vector<SimFeature> features;  // answered over the vendor profile, in this order
    SimMedia media;  // served over the media profile
    SimDataFiles data_files;  // the data storage, served over the media profile too
    // Formation, team, team-mode, start-up queue and relocalization answers.
    SimEndpointBusiness endpoint_business;
    // Flight-control samples report armed and not landed until `set_airborne(false)`.
    bool airborne = false;
    // Accepted goals are followed at once by their running and terminal (succeeded) updates,
    // so a station sees every command confirmed to its end; a UGV velocity goal runs, renewed,
    // until its cancel or a hold, which ends it as succeeded.
    bool confirm_terminal = false;
    // Runs once on the started library handle (a tessnet_v2_runtime_t*); false fails the
    // start. The program gives a UGV's own goal types their lease here, through the C
    // library's vehicle build (libtessnet_ffi/capi/vehicle/scope_resolver.hpp).
    std::function<bool(void* library_runtime)> configure_library;
    // The drive type the ugv_control samples report.
    std::uint32_t ugv_drive_type = 0;
    // The status the mapping samples report at first, beside one running lidar that is not
    // accumulating; an accepted mapping start makes it "ACCUMULATING", a stop "IDLE".
    std::string mapping_status = "IDLE";
    // Empty: the vehicle flies its slow circle. Otherwise its odometry, localization and
    // control states hold the first pose until `next_pose()`. A UGV (its first entity of
    // agent type "ugv") stands at the held pose, or at the origin, and its goals move it
    // (sim_motion.hpp).
    std::vector<SimPose> poses;

    // mobility 1.0, vendor 2.9, system 1.1.
    static std::vector<tessnet::v2::Profile> default_profiles();
    static SimEntity default_entity();
    // A UAV declaring the whole flight-control contract: take-off, land, hover, emergency
    // kill, direct control, waypoint missions, return home, the planner's cancel and set
    // home, navigation goals, and confirmed terminal and cancel states.
    static SimEntity complete_uav_entity(const std::string& entity_uid = "uav-1");
    // A UGV ("ugv") declaring move-to-point, the velocity lease, hold, its control state,
    // navigation goals, waypoint missions, return home, the planner's set home and cancel,
    // and its planning state.
    static SimEntity ugv_entity(const std::string& entity_uid = "ugv-1");
    // "<entity>.ugv_control_state": UgvControlState.
    static SimStream ugv_control_stream(const std::string& entity_uid, double rate_hz = 5.0);
    // Odometry at 20 Hz, flight-control state at 5 Hz and localization at 5 Hz, owned by the
    // first entity.
    static std::vector<SimStream> default_streams();
    // The entity's localization as the monitor selects it: "<entity>.localization",
    // LocalizationState 2.9 in encoding "protobuf".
    static SimStream localization_stream(const std::string& entity_uid, double rate_hz = 10.0);
    // A lidar of the entity: "<entity>.lidar", visual role "lidar", "TNPC" frames of
    // `sim_point_cloud_points` points in the "map" frame. The library sends them only on a
    // session that negotiated "org.tessnet.visual" 1.0, so the vehicle must offer it.
    static SimStream point_cloud_stream(const std::string& entity_uid, double rate_hz = 10.0);
};

// What the vehicle has seen, for tests and the program's status line.
struct SimCounters {
    std::uint64_t requests = 0;  // every request-like message, answered or not
    std::uint64_t replies = 0;
    std::uint64_t samples = 0;
    std::uint64_t active_subscriptions = 0;
    // Requests by type name ("TakeoffGoal", "PlannerSetHomeRequest", ...), answered or not.
    std::map<std::string, std::uint64_t> requests_by_type;
};

// One request as the vehicle received it, in arrival order.
struct SimRequest {
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    tessnet::v2::TypeRef type_ref;
    std::uint32_t ttl_ms = 0;
    std::uint64_t correlation_id = 0;
    tessnet::v2::Target target;
    std::vector<std::uint8_t> payload{};
    std::uint8_t qos = 0;
    std::uint64_t received_at_unix_ms = 0;  // when the vehicle took it in, for tests of timing
};

class SimVehicle {
public:
    // The error text of a refused start ("TESSNET_V2_ERROR(<code>)").
    static boost::system::result<std::unique_ptr<SimVehicle>, std::string> start(SimVehicleOptions options);

    SimVehicle(const SimVehicle&) = delete;
    SimVehicle& operator=(const SimVehicle&) = delete;
    ~SimVehicle();

    std::uint16_t port() const;
    const SimVehicleOptions& options() const;
    SimCounters counters() const;
    std::vector<SimRequest> requests_seen() const;
    // With `record_wire`: every frame the stations wrote, and each hang-up, in order.
    std::vector<SimWireEntry> wire_log() const;
    // Where a UGV's goals have taken it by now; none for a UAV.
    std::optional<SimPose> ugv_pose() const;

    // Stops answering and streaming, then closes every connection (the runtime stays).
    void hang_up();

    // Whether an accepted emergency kill holds the vehicle stopped: its flight-control samples
    // report control state 6 and it refuses every goal but another kill.
    bool emergency_stopped() const;
    // As a vehicle whose system was restarted after a stop: the stop is over, it stands on
    // the ground, and every connection closes, so a station comes back in a new session.
    // Unlike `hang_up`, it goes on answering.
    void restart_system();

    // Stops (true) or resumes (false) answering and streaming; connections stay open and
    // what arrives while quiet is neither answered nor listed.
    void set_quiet(bool quiet);
    // Entity-directory requests (the station's probes) left unanswered because the vehicle
    // was quiet: a test that ends a silence waits for its probe to be dropped first.
    std::size_t directory_requests_dropped() const;
    // Connections whose end the vehicle has seen, a station's lossy lane among them. Its
    // library hears of an end only after it has let go of the connection's lane binding,
    // so a test that closes a lane and rebinds it waits for this to grow first: until
    // then the library leaves a new lane of the same session unanswered.
    std::size_t links_closed() const;
    // Sends every reply a rule's delay still holds back, now (within the responder's 100 ms
    // poll). A request that arrives after it is held as usual: wait for `requests_seen` to
    // show the held request first.
    void release_delayed();
    // Sends only the newest held reply and drops the older ones, as a vehicle that answers
    // the last of several asks: a test then knows exactly one reply is on its way.
    void release_newest_delayed();
    // What the flight-control samples report from the next sample on: airborne (armed,
    // not landed) or landed (disarmed).
    void set_airborne(bool airborne);
    // From the next sample on, the vehicle holds the next of `SimVehicleOptions::poses` (the
    // last one stays; a UGV starts driving from there); the index of the pose now held.
    std::size_t next_pose();

    struct Impl;

private:
    explicit SimVehicle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessnet_monitor::testing
