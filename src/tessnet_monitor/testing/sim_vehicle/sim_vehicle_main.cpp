// vantor-sim-vehicle: a simulated vehicle endpoint, reached over 127.0.0.1, to try the ground station
// without a vehicle and to test it against a real peer.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libtessnet_ffi/capi/vehicle/scope_resolver.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_camera_probe.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_mission_lines.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_request_record.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"
#ifdef VANTOR_SIM_DISCOVERY_ANSWER
#include "tessnet_monitor/testing/sim_vehicle/sim_discovery_answer.hpp"
#endif

namespace {

using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;

// The signal handlers below only set these flags; the loop at the end of main polls them about
// every 100 ms and does the real work there. volatile sig_atomic_t is the type the standard lets a
// handler write. A flag carries no count, so two signals of one kind between two polls act as one.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_next_pose = 0;
volatile std::sig_atomic_t g_restart = 0;

void on_signal(int) { g_stop = 1; }
void on_next_pose(int) { g_next_pose = 1; }
void on_restart(int) { g_restart = 1; }

// Printed to standard output by --help, and to standard error when an option is unknown or lacks
// its value. The defaults quoted here are plain text, repeated from main and the option types, so
// a changed default such as the 20 Hz odometry rate must be changed in both places.
constexpr const char* kUsage =
    "Usage: vantor-sim-vehicle [options]\n"
    "A simulated vehicle endpoint for the vantor-gcs monitor.\n"
    "\n"
    "  --port N            TCP port to listen on (default 0: the system picks one)\n"
    "  --endpoint-uid UID  endpoint uid (default VSIM000000000001; discovery finds only six hex\n"
    "                      digits or \"V\", three letters or digits and twelve digits)\n"
    "  --entity UID        the vehicle entity's uid (default uav-1, ugv-1 with --kind ugv)\n"
    "  --kind uav|ugv      the vehicle's kind (default uav)\n"
    "  --uav-contract complete|partial  declare the whole flight-control contract, every\n"
    "                      accepted goal then confirmed as succeeded (default partial)\n"
    "  --drive-type N      the drive type a UGV reports (default 0)\n"
    "  --secret TEXT       shared secret of the hand-shake (default: the build's default)\n"
    "  --secret-env NAME   read the shared secret from the environment variable NAME\n"
    "  --vendor-minor N    minor version of the offered com.kestrane.vantor 2.x profile (default 9)\n"
    "  --no-clock-sync     offer no org.tessnet.system 1.1 profile\n"
    "  --telemetry-profile offer org.tessnet.telemetry 1.0, so that stations may subscribe to topics\n"
    "  --odometry-hz R     odometry rate (default 20)\n"
    "  --flight-hz R       flight-control state rate (default 5)\n"
    "  --localization-hz R localization rate (default 5)\n"
    "  --flood-flight-state S  a hostile vehicle: for S seconds after the station subscribes, the\n"
    "                      flight-control state goes back to back, as fast as the library takes it,\n"
    "                      whatever rate the station asked for; then at --flight-hz again\n"
    "  --data-root DIR     serve DIR as the data storage \"vantor-data\" (offers the media profile)\n"
    "  --data-chunk-bytes N  chunk size the data-file transfers announce (default 262144)\n"
    "  --topic NAME        bridge a pub/sub topic NAME (such as /chatter) at 1 Hz (repeatable)\n"
    "  --point-cloud       stream a lidar point cloud (\"TNPC\" frames) at 10 Hz as the bridged topic /lidar/points\n"
    "                      (a 2 m ring around the vehicle)\n"
    "  --point-cloud-role R  the lidar's visual role (default scene.point_cloud.live, which the\n"
    "                      scene draws; another, such as lidar, leaves it to the Data Monitor)\n"
    "  --camera-rtsp URL   offer the media profile and a live view of camera \"cam-1\" whose\n"
    "                      RTSP source is URL (repeat for cam-2, cam-3, ...)\n"
    "  --swarm-agent [uav:|ugv:]ID  a swarm member (vantor.swarm_mode true) with agent id ID, entity\n"
    "                      <kind>-<ID>, formation capabilities and its own odometry (repeatable;\n"
    "                      the prefix gives a member its own kind)\n"
    "  --configuration     serve a planner module with schemes, a UAV-only control module and a\n"
    "                      device environment resource over the configuration family\n"
    "  --config-concurrent-edit PATH  another client writes PATH just before the first patch of it,\n"
    "                      which then meets a revision conflict (repeatable)\n"
    "  --mapping-status S  advertise mapping and stream a mapping state of status S (IDLE, ERROR,\n"
    "                      UNAVAILABLE, ACCUMULATING or running, sent as ACCUMULATING; one\n"
    "                      running lidar, not accumulating)\n"
    "  --relocalization    stream the endpoint's relocalization state (no map reported)\n"
    "  --host-system       stream the endpoint's host-system load (CPU 37.5 %, memory 62.5 %, 3 components)\n"
    "  --status-summary    stream the vehicle's status summary (org.tessnet.telemetry 1.0, which it then\n"
    "                      offers): a UAV's flight-controller link, a UGV's control state, the odometry source\n"
    "  --formation-state   every vehicle (each swarm member) streams its formation state, as the\n"
    "                      formation requests it accepted made it (none at first)\n"
    "  --odometry-topic NAME  bridge a nav_msgs/Odometry topic NAME (JSON, standing at x 3.5, y -1.5)\n"
    "  --control-streams   the localization the monitor selects (encoding \"protobuf\") and, for a\n"
    "                      UAV, its control state, so the control frame and odometry are ready\n"
    "  --open-actions      accepted goals stay running until cancelled (no terminal confirmation)\n"
    "  --received-times    each \"received <type>\" line ends with \" at <unix ms>\", when it arrived\n"
    "  --feature NAME[:running]  offer the onboard feature NAME, stopped or running (repeatable)\n"
    "  --media-asset KIND:FILE[:COUNT]  offer the media library with COUNT (default 1) assets of\n"
    "                      KIND photo or video whose bytes are FILE's, from camera cam-1 (repeatable)\n"
    "  --pose X,Y,Z[,local]  hold this pose, standing still (repeatable: SIGUSR1 moves to the next;\n"
    "                      \"local\": the localization gives the local pose only, no scene transform)\n"
    "  --scene-from-local X,Y,Z,YAW  with --pose: the localization places its local frame at X,Y,Z\n"
    "                      of the scene, turned YAW degrees about z (default: where the scene is)\n"
    "  --rule RULE         a scripted answer, behaviour:type_name[/cancel][:delay_ms], for example\n"
    "                      refuse:attachment_request, silent:ClockSyncRequest,\n"
    "                      answer:stream_catalog.request:3000, silent:UgvVelocityGoal/cancel (the\n"
    "                      cancels of that goal only) (repeatable; first match wins)\n"
    "  --occupied          another station, inside this program, holds the control lease of the\n"
    "                      first entity, so a ground station's claim meets a real conflict (code 11)\n"
    "  --discovery-port N  answer discovery queries on UDP 127.0.0.1:N (loopback only; 0: the system\n"
    "                      picks one)\n"
    "  --help              show this text\n"
    "\n"
    "An accepted EmergencyKillGoal stops the vehicle as a real one stops: its flight-control state\n"
    "reports control state 6 (emergency stop), disarmed and landed, and it refuses every goal but\n"
    "another kill, until its system restarts: start the program again, or send SIGUSR2, which\n"
    "clears the stop and closes every connection (a station reconnects to a new session) and\n"
    "prints \"restarted\".\n"
    "\n"
    "Prints \"listening on port <port>\" once it accepts connections (and \"discovery on udp port\n"
    "<port>\" with --discovery-port), then \"received <type>\" and \"request <json>\" (its\n"
    "family, operation, target and fields) for each request as it arrives (a waypoint mission also as\n"
    "\"mission <type> x,y,z,yaw,hold,action;...\"), and \"pose <n>\" once a SIGUSR1 made it hold pose n (the\n"
    "library listens on\n"
    "every interface; connect to 127.0.0.1:<port>); stops on SIGINT or SIGTERM.\n";

// Accepts a whole text that strtod reads as a number of zero or more. The end pointer must reach
// the last character, so "5x" fails, and NaN fails because its comparison with 0 is false.
// Fractions pass: callers that need an integer or an upper bound test that themselves.
bool number_arg(std::string_view value, double& out) {
    char* end = nullptr;
    const std::string text(value);
    out = std::strtod(text.c_str(), &end);
    // The test for an empty text is needed because strtod then consumes nothing, and "nothing
    // consumed" and "everything consumed" would be the same position.
    return !text.empty() && end == text.c_str() + text.size() && out >= 0;
}

// "photo:FILE" or "video:FILE:COUNT": COUNT assets with FILE's bytes, numbered after those
// already listed so that their ids and capture times stay distinct.
bool add_media_assets(std::string_view value, std::vector<tessnet_monitor::testing::SimMediaAsset>& out) {
    // The first colon ends the kind and the last one starts the count, so a path may hold colons
    // only if a count follows it: "photo:a:b.jpg:2" reads a:b.jpg twice, while "photo:a:b.jpg" is
    // refused because "b.jpg" is no number.
    const auto first = value.find(':');
    if (first == std::string_view::npos) return false;
    const std::string_view kind = value.substr(0, first);
    std::string_view rest = value.substr(first + 1);
    double count = 1;
    const auto last = rest.rfind(':');
    if (last != std::string_view::npos) {
        // The range tests stand before the cast to int, which is only defined for values an int
        // can hold. The cast then refuses fractions: 2.5 becomes 2 and differs.
        if (!number_arg(rest.substr(last + 1), count) || count < 1 || count > 1000 || count != static_cast<int>(count)) {
            return false;
        }
        rest = rest.substr(0, last);
    }
    if ((kind != "photo" && kind != "video") || rest.empty()) return false;
    std::ifstream file{std::string(rest), std::ios::binary};
    if (!file) return false;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // An unreadable or empty file makes the option fail at start-up, so no asset without bytes
    // enters the list.
    if (bytes.empty()) return false;
    const bool photo = kind == "photo";
    const std::string_view path = rest;
    // For photos the MIME type follows the path's last four characters, case included: "a.png"
    // gives image/png, any other ending, "a.PNG" too, gives image/jpeg. The file's bytes are not
    // looked at.
    const bool png = path.size() >= 4 && path.substr(path.size() - 4) == ".png";
    for (int i = 0; i < static_cast<int>(count); ++i) {
        // The list grows with each round and is shared by all --media-asset options, so the number
        // runs on across photos and videos: "photo:a.jpg:2" followed by "video:b.mp4" gives
        // library-photo-1, library-photo-2 and library-video-3.
        const std::size_t n = out.size() + 1;
        tessnet_monitor::testing::SimMediaAsset asset;
        asset.asset_id = std::string(photo ? "library-photo-" : "library-video-") + std::to_string(n);
        asset.kind = photo ? 1 : 3;
        asset.mime_type = photo ? (png ? "image/png" : "image/jpeg") : "video/mp4";
        asset.data = bytes;
        // Nanoseconds since the Unix epoch, from a fixed base plus one second for each asset
        // number. Capture times are thus the same on every run and rise in the order of the list.
        asset.created_at_ns = 1'700'000'000'000'000'000 + static_cast<std::uint64_t>(n) * 1'000'000'000;
        asset.camera_uid = "cam-1";
        asset.display_name = std::string(photo ? "Library photo " : "Library video ") + std::to_string(n);
        out.push_back(std::move(asset));
    }
    return true;
}

// "X,Y,Z,YAW": finite metres and degrees.
bool scene_placement(std::string_view value, std::array<double, 4>& out) {
    const std::string text(value);
    const char* at = text.c_str();
    for (std::size_t i = 0; i < out.size(); ++i) {
        char* end = nullptr;
        out[i] = std::strtod(at, &end);
        // strtod leaves end at the start when it finds no number, which catches an empty field as
        // in "1,,0,90". It also accepts "inf" and "nan", hence the separate test for finite
        // values.
        if (end == at || !std::isfinite(out[i])) return false;
        if (i + 1 < out.size() && *end != ',') return false;
        // Steps over the comma between fields but stays at the end of the last one, so that the
        // final test sees whatever follows it: "1,2,0,90" ends at the terminator, "1,2,0,90,5"
        // stops at a comma and is refused.
        at = i + 1 < out.size() ? end + 1 : end;
    }
    return *at == '\0';
}

// "X,Y,Z" or "X,Y,Z,local": finite metres.
bool add_pose(std::string_view value, std::vector<tessnet_monitor::testing::SimPose>& out) {
    tessnet_monitor::testing::SimPose pose;
    std::string text(value);
    // The suffix is six characters long and is cut off before the numbers are read: "1,2,3,local"
    // becomes "1,2,3" with the scene transform switched off. With the suffix alone there would be
    // no numbers left, so it is not taken as one.
    if (text.size() > 6 && text.ends_with(",local")) {
        pose.scene_transform = false;
        text.resize(text.size() - 6);
    }
    double* fields[3] = {&pose.x, &pose.y, &pose.z};
    const char* at = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        *fields[i] = std::strtod(at, &end);
        if (end == at || !std::isfinite(*fields[i])) return false;
        if (i < 2 && *end != ',') return false;
        at = i < 2 ? end + 1 : end;
    }
    if (*at != '\0') return false;
    out.push_back(pose);
    return true;
}

}  // namespace

// Works in four stages: read the options, build the entities, streams and profiles from them,
// start the vehicle with its optional helpers, then poll until told to stop. Most options are only
// stored at first, since what they mean may depend on one that comes later, such as --kind.
// Returns 0 after --help or a normal stop, 1 when something fails to start and 2 for wrong usage.
int main(int argc, char** argv) {
    SimVehicleOptions options;
    std::string entity;
    bool ugv = false;
    bool complete_contract = false;
    bool open_actions = false;
    bool received_times = false;
    bool control_streams = false;
    // Odometry, flight control and localization rates in Hz, in this order. The UAV branch below
    // pairs them with the default streams by index, so the two orders must agree.
    double rates[3] = {20.0, 5.0, 5.0};
    double flood_seconds = 0;
    std::vector<std::string> topics;
    std::vector<std::string> camera_urls;
    std::vector<std::string> swarm_agents;
    std::string mapping_status;
    bool relocalization = false;
    bool host_system = false;
    bool status_summary = false;
    bool formation_state = false;
    std::vector<std::string> odometry_topics;
    bool configuration = false;
    std::vector<std::string> concurrent_edits;
    bool point_cloud = false;
    bool occupied = false;
    std::string point_cloud_role = "scene.point_cloud.live";
    // Negative means that no discovery was asked for. Zero cannot serve for that, because it is a
    // valid request for a port picked by the system.
    int discovery_port = -1;
    std::vector<tessnet_monitor::testing::SimMediaAsset> library;
    std::array<double, 4> scene_from_local{0, 0, 0, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options without a value are handled from here on and end with continue, before the test
        // that a further argument exists; that lets them stand last on the command line.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--no-clock-sync") {
            // Takes effect at once on the profiles listed so far. Nothing later in main adds this
            // profile again, so the position of the option does not matter.
            std::erase_if(options.profiles, [](const auto& p) { return p.id == "org.tessnet.system"; });
            continue;
        }
        if (arg == "--configuration") {
            configuration = true;
            continue;
        }
        if (arg == "--host-system") {
            host_system = true;
            continue;
        }
        if (arg == "--status-summary") {
            status_summary = true;
            continue;
        }
        if (arg == "--relocalization") {
            relocalization = true;
            continue;
        }
        if (arg == "--formation-state") {
            formation_state = true;
            continue;
        }
        if (arg == "--control-streams") {
            control_streams = true;
            continue;
        }
        if (arg == "--open-actions") {
            open_actions = true;
            continue;
        }
        if (arg == "--received-times") {
            received_times = true;
            continue;
        }
        if (arg == "--telemetry-profile") {
            options.profiles.push_back({"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0});
            continue;
        }
        if (arg == "--point-cloud") {
            point_cloud = true;
            continue;
        }
        if (arg == "--occupied") {
            occupied = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "vantor-sim-vehicle: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        // Takes the next argument whatever it looks like, even one that starts with dashes, and
        // moves the index past it so the loop does not read it as an option.
        const std::string_view value = argv[++i];
        double number = 0;
        // Each branch below reports a bad value through this flag, which is tested once after the
        // whole chain. A branch may already have stored the value by then, but main returns before
        // anything uses it.
        bool ok = true;
        if (arg == "--port") {
            ok = number_arg(value, number) && number <= 65535 && number == static_cast<int>(number);
            options.listen_port = static_cast<std::uint16_t>(number);
        } else if (arg == "--point-cloud-role") {
            ok = !value.empty();
            point_cloud_role = value;
        } else if (arg == "--endpoint-uid") {
            options.endpoint_uid = value;
        } else if (arg == "--entity") {
            entity = value;
            ok = !entity.empty();
        } else if (arg == "--kind") {
            ok = value == "uav" || value == "ugv";
            ugv = value == "ugv";
        } else if (arg == "--uav-contract") {
            ok = value == "complete" || value == "partial";
            complete_contract = value == "complete";
        } else if (arg == "--drive-type") {
            ok = number_arg(value, number) && number <= 255 && number == static_cast<int>(number);
            options.ugv_drive_type = static_cast<std::uint32_t>(number);
        } else if (arg == "--secret") {
            options.shared_secret = value;
        } else if (arg == "--secret-env") {
            // getenv needs a terminated string, which a string_view does not promise, hence the
            // copy. An unset variable is an error rather than a silent fall back to the default
            // secret, which would only show later as a failed hand-shake.
            const char* secret = std::getenv(std::string(value).c_str());
            ok = secret != nullptr;
            if (ok) options.shared_secret = secret;
        } else if (arg == "--vendor-minor") {
            ok = number_arg(value, number) && number <= 65535;
            // The schema name carries the minor version too, so both are changed together: 7 gives
            // minor 7 and "vantor-v2.7".
            for (auto& p : options.profiles) {
                if (p.id == "com.kestrane.vantor") {
                    p.minor = static_cast<std::uint16_t>(number);
                    p.schema = "vantor-v2." + std::to_string(p.minor);
                }
            }
        } else if (arg == "--odometry-hz") {
            ok = number_arg(value, rates[0]) && rates[0] > 0;
        } else if (arg == "--flight-hz") {
            ok = number_arg(value, rates[1]) && rates[1] > 0;
        } else if (arg == "--flood-flight-state") {
            ok = number_arg(value, flood_seconds) && flood_seconds > 0;
        } else if (arg == "--localization-hz") {
            ok = number_arg(value, rates[2]) && rates[2] > 0;
        } else if (arg == "--data-root") {
            options.data_files.root = std::string(value);
            // Data storage, cameras and the media library all need the media profile, and each of
            // the three places looks for it first, so that it is offered once however these
            // options are combined.
            const bool offered = std::any_of(options.profiles.begin(), options.profiles.end(),
                                             [](const auto& p) { return p.id == "org.tessnet.media"; });
            if (!offered) options.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
        } else if (arg == "--data-chunk-bytes") {
            ok = number_arg(value, number) && number >= 1 && number <= 16777216 && number == static_cast<int>(number);
            options.data_files.chunk_size_bytes = static_cast<std::uint32_t>(number);
        } else if (arg == "--topic") {
            // The name must go on after the slash because the stream uid is made from the rest:
            // "/chatter" becomes "bridge.chatter", and a bare "/" would leave nothing after the
            // dot.
            ok = value.size() > 1 && value.front() == '/';
            if (ok) topics.emplace_back(value);
        } else if (arg == "--odometry-topic") {
            ok = value.size() > 1 && value.front() == '/';
            if (ok) odometry_topics.emplace_back(value);
        } else if (arg == "--camera-rtsp") {
            ok = value.rfind("rtsp://", 0) == 0;
            camera_urls.emplace_back(value);
        } else if (arg == "--swarm-agent") {
            // The prefix is skipped only to check the number. The whole value is stored and split
            // again when the members are built, because a member without a prefix takes the kind
            // from --kind, which may still follow.
            const std::string_view id = value.starts_with("uav:") || value.starts_with("ugv:") ? value.substr(4) : value;
            ok = number_arg(id, number) && number >= 0 && number <= 65535 && number == static_cast<int>(number);
            if (ok) swarm_agents.emplace_back(value);
        } else if (arg == "--config-concurrent-edit") {
            ok = !value.empty();
            concurrent_edits.emplace_back(value);
        } else if (arg == "--mapping-status") {
            // Only the texts a vehicle sends: the station drops a mapping state of any other
            // status whole, so "running" (a map being built) is sent as "ACCUMULATING".
            mapping_status = value == "running" ? std::string("ACCUMULATING") : std::string(value);
            ok = mapping_status == "IDLE" || mapping_status == "ERROR" || mapping_status == "UNAVAILABLE" ||
                 mapping_status == "ACCUMULATING";
        } else if (arg == "--feature") {
            const std::string text(value);
            // ":running" has eight characters and must leave a name before it: "lamp:running"
            // offers lamp as running, "lamp" offers it as stopped.
            const bool running = text.size() > 8 && text.ends_with(":running");
            const std::string name = running ? text.substr(0, text.size() - 8) : text;
            ok = !name.empty();
            if (ok) options.features.push_back({name, name, "", running});
        } else if (arg == "--discovery-port") {
            ok = number_arg(value, number) && number <= 65535 && number == static_cast<int>(number);
            discovery_port = static_cast<int>(number);
        } else if (arg == "--media-asset") {
            ok = add_media_assets(value, library);
        } else if (arg == "--pose") {
            ok = add_pose(value, options.poses);
        } else if (arg == "--scene-from-local") {
            ok = scene_placement(value, scene_from_local);
        } else if (arg == "--rule") {
            auto rule = tessnet_monitor::testing::parse_sim_rule(value);
            ok = rule.has_value();
            // Rules keep the order of the command line. As the first match wins, a narrow rule has
            // to be given before a broader one that would also match.
            if (ok) options.script.push_back(*rule);
        } else {
            std::cerr << "vantor-sim-vehicle: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
        if (!ok) {
            std::cerr << "vantor-sim-vehicle: bad value for " << arg << ": " << value << "\n";
            return 2;
        }
    }
    // Done after the loop so that --scene-from-local may stand before or after the poses. Every
    // pose gets the same placement, with the yaw turned from degrees into radians: 90 becomes
    // about 1.571.
    for (auto& pose : options.poses) {
        pose.scene_x = scene_from_local[0];
        pose.scene_y = scene_from_local[1];
        pose.scene_z = scene_from_local[2];
        pose.scene_yaw_rad = scene_from_local[3] * M_PI / 180.0;
    }
    // An explicit --entity is kept for either kind; the default can only be chosen now, when the
    // kind is settled.
    if (entity.empty()) entity = ugv ? "ugv-1" : "uav-1";
    if (ugv) {
        // A UGV replaces the default entity and the whole stream list, and confirms the end of its
        // goals. All its stream uids begin with the entity uid and a dot, a form the swarm step
        // below relies on.
        options.entities = {SimVehicleOptions::ugv_entity(entity)};
        options.streams = {{entity + ".odometry", tessnet_monitor::testing::SimStreamKind::odometry, rates[0]},
                           SimVehicleOptions::ugv_control_stream(entity, rates[1]),
                           {entity + ".localization", tessnet_monitor::testing::SimStreamKind::localization, rates[2]}};
        options.confirm_terminal = true;
    } else {
        if (complete_contract) options.entities = {SimVehicleOptions::complete_uav_entity(entity)};
        options.confirm_terminal = complete_contract;
        // Applies to both contracts: the complete entity was just made with this uid, while the
        // partial one is the default entity that options already held and still has its default
        // uid.
        options.entities.front().entity_uid = entity;
        options.streams = SimVehicleOptions::default_streams();
        for (std::size_t i = 0; i < options.streams.size(); ++i) {
            auto& s = options.streams[i];
            // Keeps the default uid from its first dot and puts the chosen entity before it, so
            // with --entity uav-7 a uid ending in ".odometry" becomes "uav-7.odometry". The rate
            // is taken by index, so the default list may hold no more than the three streams that
            // rates covers.
            s.stream_uid = entity + s.stream_uid.substr(s.stream_uid.find('.'));
            s.rate_hz = rates[i];
        }
    }
    // Has to follow both branches above, since each sets the flag itself and would otherwise
    // overrule --open-actions.
    if (open_actions) options.confirm_terminal = false;
    for (auto& s : options.streams) {
        if (s.kind == tessnet_monitor::testing::SimStreamKind::flight_control) {
            // Seconds are turned into whole milliseconds, so 0.5 becomes 500. Without the option
            // the duration is zero.
            s.flood_for = std::chrono::milliseconds(static_cast<std::int64_t>(flood_seconds * 1000));
        }
    }
    if (control_streams) {
        for (auto& s : options.streams) {
            if (s.kind == tessnet_monitor::testing::SimStreamKind::localization) s.encoding = "protobuf";
        }
        // Only a UAV gets this extra stream, at the flight-control rate; the UGV list above
        // already has a control stream.
        if (!ugv) options.streams.push_back({entity + ".uav_control_state", tessnet_monitor::testing::SimStreamKind::uav_control, rates[1]});
    }
    if (!camera_urls.empty()) {
        const bool offered = std::any_of(options.profiles.begin(), options.profiles.end(),
                                         [](const auto& p) { return p.id == "org.tessnet.media"; });
        if (!offered) options.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
        // Added before the swarm step, which copies this entity, so members of the base kind
        // inherit it. The mapping, library and camera management capabilities are added after that
        // step and reach the first member only.
        options.entities.front().capabilities.push_back("media-live-view-session-v1");
        options.media.cameras.clear();
        // The record tells the stream's own size and rate, as a camera knows its own.
        const auto facts = tessnet_monitor::testing::probe_cameras(camera_urls, std::chrono::seconds(3));
        // facts is read with the same index as the URLs, so the probe has to return one entry for
        // each URL in the same order. Camera numbers start at 1: the first URL becomes cam-1.
        for (std::size_t i = 0; i < camera_urls.size(); ++i) {
            tessnet_monitor::testing::SimCamera camera;
            camera.camera_uid = "cam-" + std::to_string(i + 1);
            camera.name = "Simulated camera " + std::to_string(i + 1);
            camera.rtsp_url = camera_urls[i];
            camera.width = facts[i].width;
            camera.height = facts[i].height;
            camera.frame_rate_hz = facts[i].frame_rate_hz;
            options.media.cameras.push_back(std::move(camera));
        }
    }
    if (!swarm_agents.empty()) {
        // Every member is a copy of the vehicle entity; the first keeps the default streams.
        const tessnet_monitor::testing::SimEntity base = options.entities.front();
        options.entities.clear();
        for (const std::string& agent : swarm_agents) {
            const bool own_kind = agent.starts_with("uav:") || agent.starts_with("ugv:");
            const bool member_ugv = own_kind ? agent.starts_with("ugv:") : ugv;
            const std::string id = own_kind ? agent.substr(4) : agent;
            // A member of the vehicle's own kind copies the base entity with all that the options
            // changed in it. A member of the other kind starts from that kind's default entity
            // instead: with --kind uav, "7" copies the UAV and becomes uav-7, while "ugv:8" starts
            // from the default UGV and becomes ugv-8.
            auto member = member_ugv == ugv ? base : member_ugv ? SimVehicleOptions::ugv_entity() : SimVehicleOptions{}.entities.front();
            member.entity_uid = (member_ugv ? "ugv-" : "uav-") + id;
            member.display_name = (member_ugv ? "Simulated UGV " : "Simulated UAV ") + id;
            member.hardware_id = "sim-hw-swarm-" + id;
            member.attributes["vantor.swarm_mode"] = "true";
            member.attributes["vantor.agent_id"] = id;
            for (const char* c : {"com.kestrane.vantor.formation.set.v1", "com.kestrane.vantor.formation.leader-target.v1",
                                  "com.kestrane.vantor.formation.stop-dynamic.v1"}) {
                member.capabilities.emplace_back(c);
            }
            options.entities.push_back(std::move(member));
        }
        const std::string first = options.entities.front().entity_uid;
        // Moves the streams made so far to the first member, for example from "uav-1.odometry" to
        // "uav-7.odometry". This must happen before the bridged and endpoint-wide streams are
        // added, as their uids do not begin with an entity and would be renamed too.
        for (auto& s : options.streams) s.stream_uid = first + s.stream_uid.substr(s.stream_uid.find('.'));
        // Starts at the second member because the first already has odometry among the streams
        // just renamed. The metadata ties each added stream to the entity that owns it.
        for (std::size_t i = 1; i < options.entities.size(); ++i) {
            const std::string& uid = options.entities[i].entity_uid;
            tessnet_monitor::testing::SimStream odometry{uid + ".odometry", tessnet_monitor::testing::SimStreamKind::odometry, rates[0]};
            odometry.metadata = {{"owner.entity_uid", uid}};
            options.streams.push_back(std::move(odometry));
        }
        // The streams added from here on use this name, so in a swarm they belong to the first
        // member and not to the --entity uid, which no longer exists.
        entity = first;
    }
    if (!mapping_status.empty()) {
        options.mapping_status = mapping_status;
        options.entities.front().capabilities.emplace_back("com.kestrane.vantor.mapping.v1");
        options.streams.push_back({entity + ".mapping_state", tessnet_monitor::testing::SimStreamKind::mapping, 2.0});
    }
    if (formation_state) {
        // Without a swarm the list holds one entity, so this adds one stream; with a swarm each
        // member gets its own, marked with its owner.
        for (const auto& member : options.entities) {
            tessnet_monitor::testing::SimStream state{member.entity_uid + ".formation_state",
                                                      tessnet_monitor::testing::SimStreamKind::formation, 5.0};
            state.encoding = "protobuf";
            state.metadata = {{"owner.entity_uid", member.entity_uid}};
            options.streams.push_back(std::move(state));
        }
    }
    if (host_system) {
        // Named after the endpoint, not an entity, since the load is that of the endpoint; the
        // relocalization stream below follows the same form.
        options.streams.push_back(
            {options.endpoint_uid + ".host_system", tessnet_monitor::testing::SimStreamKind::host_system, 1.0});
    }
    if (status_summary) {
        options.streams.push_back({entity + ".status_summary", tessnet_monitor::testing::SimStreamKind::status_summary, 2.0});
        // --telemetry-profile may have added this profile already, and it should not be listed
        // twice.
        const bool offered = std::any_of(options.profiles.begin(), options.profiles.end(),
                                         [](const auto& p) { return p.id == "org.tessnet.telemetry"; });
        if (!offered) options.profiles.push_back({"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0});
    }
    if (relocalization) {
        options.streams.push_back(
            {options.endpoint_uid + ".relocalization_state", tessnet_monitor::testing::SimStreamKind::relocalization, 1.0});
    }
    if (point_cloud) {
        // Bridged like a pub/sub topic, so that the station's topic catalog lists it.
        // The scene draws only the roles it knows: by default a live scan.
        auto lidar = SimVehicleOptions::point_cloud_stream(entity);
        // insert_or_assign replaces a role the stream may already carry, so the option wins. The
        // insert after it leaves a key alone if it is already there.
        lidar.metadata.insert_or_assign("visual.role", point_cloud_role);
        lidar.metadata.insert({{"source.kind", "pubsub"},
                               {"source.name", "/lidar/points"},
                               {"source.type", "sensor_msgs/PointCloud2"},
                               {"source.publisher_nodes", "/lidar_driver"}});
        options.streams.push_back(std::move(lidar));
        options.profiles.push_back({"org.tessnet.visual", "visual-sample-v1", 1, 0});
    }
    if (!library.empty()) {
        const bool offered = std::any_of(options.profiles.begin(), options.profiles.end(),
                                         [](const auto& p) { return p.id == "org.tessnet.media"; });
        if (!offered) options.profiles.push_back({"org.tessnet.media", "media-v1", 1, 0});
        options.entities.front().capabilities.push_back("media-library-v1");
        // Moves the assets out but leaves the vector's size as it was, so the test of
        // library.empty() just below still tells whether any were given.
        for (auto& asset : library) options.media.assets.push_back(std::move(asset));
    }
    // One test for both causes, so that cameras and a library together add the capability once.
    if (!camera_urls.empty() || !library.empty()) {
        options.entities.front().capabilities.push_back("camera-management-v1");
    }
    for (const std::string& name : topics) {
        tessnet_monitor::testing::SimStream topic{"bridge." + name.substr(1), tessnet_monitor::testing::SimStreamKind::topic, 1.0};
        topic.metadata = {{"source.kind", "pubsub"}, {"source.name", name}, {"source.type", "std_msgs/String"}};
        options.streams.push_back(std::move(topic));
    }

    for (const std::string& name : odometry_topics) {
        tessnet_monitor::testing::SimStream topic{"bridge." + name.substr(1), tessnet_monitor::testing::SimStreamKind::odometry_topic, 5.0};
        topic.encoding = "application/json";
        topic.metadata = {{"source.kind", "pubsub"}, {"source.name", name}, {"source.type", "nav_msgs/Odometry"}};
        options.streams.push_back(std::move(topic));
    }

    // Replaces the whole configuration, so the concurrent edit paths have to be inserted after it;
    // put in earlier, they would be lost with the old value.
    if (configuration) options.configuration = tessnet_monitor::testing::maintenance_configuration();
    for (const std::string& path : concurrent_edits) options.configuration.concurrent_edit_paths.insert(path);

    // As a real UGV does: its own vendor goal types run under the mobility lease it grants.
    options.configure_library = [](void* library_runtime) {
        return tessnet_vehicle::set_authority_scope_resolver(
            library_runtime, [](const std::string& type_ns, const std::string& type_name) {
                return type_ns == "com.kestrane.vantor" && type_name.starts_with("Ugv") ? std::string("org.tessnet.mobility")
                                                                                        : std::string();
            });
    };
    auto vehicle = SimVehicle::start(options);
    if (!vehicle) {
        std::cerr << "vantor-sim-vehicle: the runtime did not start: " << vehicle.error() << "\n";
        return 1;
    }
#ifdef VANTOR_SIM_DISCOVERY_ANSWER
    std::unique_ptr<tessnet_monitor::testing::SimDiscoveryAnswer> discovery;
    // Comes after the vehicle's start because the answer needs the TCP port really in use, which
    // is known only then when --port is 0.
    if (discovery_port >= 0) {
        discovery = tessnet_monitor::testing::SimDiscoveryAnswer::start(static_cast<std::uint16_t>(discovery_port),
                                                                        (*vehicle)->port(), options);
        if (!discovery) {
            std::cerr << "vantor-sim-vehicle: cannot answer discovery on 127.0.0.1:" << discovery_port << "\n";
            return 1;
        }
    }
#else
    if (discovery_port >= 0) {
        // Asking for discovery in a build without it ends the program, so a caller does not wait
        // for answers that never come.
        std::cerr << "vantor-sim-vehicle: this build answers no discovery (built without tests)\n";
        return 2;
    }
#endif
    // The occupant is a second station over the real library: it holds the primary lease of
    // the first entity and refreshes it well before it runs out.
    std::optional<tessnet_monitor::testing::TestStation> occupant;
    const std::string occupied_entity = options.entities.front().entity_uid;
    // Goes by the entity's own type and not by the ugv flag, because the first swarm member may
    // have a kind of its own.
    const std::string occupied_scope = options.entities.front().agent_type == "ugv" ? "org.tessnet.mobility" : "com.kestrane.vantor";
    // Sends one authority request and looks for the reply to it. It serves both to take the lease
    // and to refresh it, and needs occupant to be filled first. It gives false if encoding fails,
    // if publish returns the id 0 or if no reply is found.
    const auto hold_lease = [&] {
        auto payload = tessnet_monitor::protocol::encode_authority_request(
            occupied_scope, tessnet_monitor::protocol::kAuthorityLeaseMs, false);
        if (!payload) return false;
        const auto id = occupant->publish(2, 1, tessnet::v2::Target::entity({occupied_entity}),
                                          tessnet_monitor::protocol::core_type("authority.request"), payload.value());
        return id != 0 && occupant->reply_to(id).has_value();
    };
    if (occupied) {
        occupant.emplace("sim-occupant", options.shared_secret);
        // The order matters: the station has to run before it can connect, and be connected before
        // it can ask for the lease. The first step that fails skips the rest.
        if (!occupant->started() || !occupant->connect((*vehicle)->port()) || !hold_lease()) {
            std::cerr << "vantor-sim-vehicle: the occupying station could not take the lease of " << occupied_entity << "\n";
            return 1;
        }
    }
    auto lease_taken = std::chrono::steady_clock::now();
    // The handlers are in place before "listening on port" is printed, so a script that waits for
    // that line may send signals at once. Before this point SIGUSR1 and SIGUSR2 would end the
    // process, as is their default.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGUSR1, on_next_pose);
    std::signal(SIGUSR2, on_restart);
    // std::endl flushes, so a program reading through a pipe gets the port right away and not when
    // a buffer fills.
    std::cout << "listening on port " << (*vehicle)->port() << std::endl;
    std::cout << "endpoint " << options.endpoint_uid << ", entity " << entity << std::endl;
    if (occupant) std::cout << "occupied: " << occupied_entity << " held by " << occupant->uid() << std::endl;
#ifdef VANTOR_SIM_DISCOVERY_ANSWER
    if (discovery) std::cout << "discovery on udp port " << discovery->port() << std::endl;
#endif
    // Two lines per request: "received <type>", so a test counts what reached the vehicle by
    // kind, and "request <json>" with its fields, so a test checks what it said.
    std::size_t printed = 0;
    const auto print_new = [&] {
        const auto seen = (*vehicle)->requests_seen();
        for (; printed < seen.size(); ++printed) {
            std::cout << "received " << seen[printed].type_ref.name;
            if (received_times) std::cout << " at " << seen[printed].received_at_unix_ms;
            std::cout << "\n";
            std::cout << "request " << tessnet_monitor::testing::sim_request_record(seen[printed]) << "\n";
            // Only a request that yields a mission line prints this third line. The flush comes
            // once after the loop, for the whole batch.
            if (auto mission = tessnet_monitor::testing::sim_mission_line(seen[printed])) std::cout << *mission << "\n";
        }
        std::cout.flush();
    };
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        print_new();
        // Measured on the steady clock, so a change of the system time cannot delay a refresh. The
        // time is set anew after each attempt, which puts the next one more than 60 s later.
        if (occupant && std::chrono::steady_clock::now() - lease_taken > std::chrono::seconds(60)) {
            hold_lease();
            lease_taken = std::chrono::steady_clock::now();
        }
        if (g_restart != 0) {
            // Cleared before the restart, so a signal that arrives while it runs is kept for the
            // next round; cleared afterwards, it would be lost. The pose flag below is handled the
            // same way. Requests were printed earlier in this round, so those already seen appear
            // before "restarted".
            g_restart = 0;
            (*vehicle)->restart_system();
            std::cout << "restarted" << std::endl;
        }
        if (g_next_pose != 0) {
            g_next_pose = 0;
            std::cout << "pose " << (*vehicle)->next_pose() << std::endl;
        }
    }
    // Prints what arrived after the last round's printing, so that no request recorded by now is
    // left out of the output when a stop signal comes in between.
    print_new();
    const auto counters = (*vehicle)->counters();
    std::cout << "stopping: " << counters.requests << " requests, " << counters.replies << " replies, "
              << counters.samples << " samples" << std::endl;
    return 0;
}
