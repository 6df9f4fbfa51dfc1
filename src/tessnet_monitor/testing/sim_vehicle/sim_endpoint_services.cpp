/*
 * Plays the vehicle's side of the vendor RPCs without any transport: a request's type name selects
 * a branch, and the reply is built from the payload, the options and the refuse flag.
 * answer_endpoint_rpc() only produces the reply, while apply_formation_request() only updates the
 * formation state that is reported elsewhere. Neither calls the other, so the caller has to use
 * both for a formation request to be answered and take effect.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_endpoint_services.hpp"

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/startup_queue.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
constexpr const char* kVendor = "com.kestrane.vantor";
constexpr const char* kRefused = "refused by the simulated vehicle";

// Packs a message with its type identity. The major version is fixed at 2 and the caller gives the
// minor, so 7 means version 2.7.
SimRpcReply reply(const char* name, std::uint16_t minor, const google::protobuf::Message& message) {
    return {{kVendor, name, 2, minor}, tessnet::profiles::encode(message)};
}

template <class Request>
Request asked(std::span<const std::uint8_t> payload) {
    Request r;
    (void)tessnet::profiles::decode(payload, &r);  // an undecodable request reads as empty
    return r;
}

// Serves the replies that consist of a success flag and a message only; both of its users are at
// minor version 7.
template <class Reply>
SimRpcReply formation(const char* name, bool refuse, const char* done) {
    Reply r;
    r.set_success(!refuse);
    r.set_message(refuse ? kRefused : done);
    return reply(name, 7, r);
}

}  // namespace

// Has no refuse flag: whatever decodes is applied, so it is for accepted requests only. Other type
// names leave the state untouched.
void apply_formation_request(SimFormationState& state, const std::string& type_name,
                             std::span<const std::uint8_t> payload) {
    if (type_name == "FormationSetRequest") {
        vantor_v2::FormationSetRequest r;
        if (tessnet::profiles::decode(payload, &r)) return;  // an error: not decodable
        const auto type = r.formation_type();
        if (type == vantor_v2::FORMATION_UNKNOWN || type == vantor_v2::FORMATION_TAKEOFF ||
            type == vantor_v2::FORMATION_LAND) {
            return;
        }
        state.established = true;
        // Assigned on each accepted set, so changing from a ring that moves to a static shape also
        // clears the flag.
        state.dynamic_running = type == vantor_v2::FORMATION_DYNAMIC_POLYGON ||
                                type == vantor_v2::FORMATION_DYNAMIC_RING ||
                                type == vantor_v2::FORMATION_DYNAMIC_LEMNISCATE;
        state.formation_type = static_cast<std::uint32_t>(type);
        ++state.sequence;
    } else if (type_name == "FormationStopDynamicRequest") {
        // The payload is not read. The formation stays established and keeps its type; only the
        // motion ends, and the sequence rises even if nothing was moving.
        state.dynamic_running = false;
        ++state.sequence;
    } else if (type_name == "FormationLeaderTargetRequest") {
        vantor_v2::FormationLeaderTargetRequest r;
        if (tessnet::profiles::decode(payload, &r)) return;  // an error: not decodable
        if (r.target_mode() == vantor_v2::FORMATION_LEADER_TARGET_FIXED_POSE) {
            state.leader_target_valid = true;
            state.leader_target_x_m = r.target_pose().position().x();
            state.leader_target_y_m = r.target_pose().position().y();
        } else {
            // Following a topic: the vehicle reports no fixed target.
            state.leader_target_valid = false;
        }
        ++state.sequence;
    }
}

// The payload is decoded only in branches whose reply echoes something from it. An unknown type
// name gives no reply at all, which differs from a refusal: that is still a full reply of the
// matching type.
std::optional<SimRpcReply> answer_endpoint_rpc(const SimEndpointBusiness& options, const std::string& type_name,
                                               std::span<const std::uint8_t> payload, bool refuse) {
    if (type_name == "FormationSetRequest") {
        vantor_v2::FormationSetResponse r;
        r.set_success(!refuse);
        r.set_error_code(refuse ? 3 : 0);
        r.set_message(refuse ? kRefused : "formation set");
        if (!refuse) {
            // Fixed epoch values, so equal requests get equal replies. A refused reply leaves the
            // epoch unset.
            r.mutable_epoch()->set_domain_created_ns(1'700'000'000'000'000'000ULL);
            r.mutable_epoch()->set_origin_agent_id("sim-agent");
            r.mutable_epoch()->set_origin_sequence(42);
        }
        return reply("FormationSetResponse", 7, r);
    }
    if (type_name == "FormationLeaderTargetRequest") {
        return formation<vantor_v2::FormationLeaderTargetResponse>("FormationLeaderTargetResponse", refuse,
                                                                   "leader target set");
    }
    if (type_name == "FormationStopDynamicRequest") {
        return formation<vantor_v2::FormationStopDynamicResponse>("FormationStopDynamicResponse", refuse,
                                                                  "dynamic formation stopped");
    }
    if (type_name == "TeamGoalRequest") {
        const auto goal = asked<vantor_v2::TeamGoalRequest>(payload);
        vantor_v2::TeamGoalResponse r;
        r.set_success(!refuse);
        r.set_message(refuse ? kRefused : "team goal accepted");
        // The team id is echoed on refusal too, so the caller can match the reply to its goal; the
        // planner id comes from the options, not from the request.
        r.set_team_id(goal.team_id());
        r.set_planner_agent_id(options.team_planner_agent_id);
        return reply("TeamGoalResponse", 17, r);
    }
    if (type_name == "TeamDemoStartRequest") {
        const auto demo = asked<vantor_v2::TeamDemoStartRequest>(payload);
        vantor_v2::TeamDemoStartResponse r;
        r.set_success(!refuse);
        r.set_message(refuse ? kRefused : "demo started");
        // The demo and target fields are copied back whether or not the request was refused.
        r.set_demo_id(demo.demo_id());
        r.set_target_agent_name(demo.target_agent_name());
        r.set_target_agent_id(demo.target_agent_id());
        return reply("TeamDemoStartResponse", 0, r);
    }
    if (type_name == "SetTeamModeRequest") {
        const auto mode = asked<vantor_v2::SetTeamModeRequest>(payload);
        vantor_v2::SetTeamModeResponse r;
        r.set_success(!refuse);
        r.set_message(refuse ? kRefused : (mode.enabled() ? "team mode on" : "team mode off"));
        // Reports the mode after the call: a refused request shows false even if it asked for
        // true.
        r.set_enabled(refuse ? false : mode.enabled());
        return reply("SetTeamModeResponse", 19, r);
    }
    if (type_name == "StartupQueueRequest") {
        const auto queue = asked<vantor_v2::StartupQueueRequest>(payload);
        vantor_v2::StartupQueueResponse r;
        r.set_success(!refuse);
        // The action is quoted back, so an action "clear" is answered with "queue clear".
        r.set_message(refuse ? kRefused : "queue " + queue.action());
        // Only an accepted request carries a snapshot. It is rebuilt from this request's items
        // alone, since no queue is kept between calls.
        if (!refuse) {
            auto* s = r.mutable_snapshot();
            s->set_schema_version(1);
            s->set_revision(options.queue_revision);
            s->set_run_id("sim-run");
            s->set_state("IDLE");
            s->set_current_index(-1);
            for (const auto& item : queue.items()) {
                auto* out = s->add_items();
                *out = item;
                // Set after the copy, which would otherwise bring back the status sent in the
                // request.
                out->set_status("pending");
            }
        }
        return reply("StartupQueueResponse", 18, r);
    }
    if (type_name == "RelocalizationSeedRequest") {
        vantor_v2::RelocalizationSeedResponse r;
        r.set_accepted(!refuse);
        r.set_message(refuse ? kRefused : "seed forwarded");
        // 0 stands for no seed on refusal; otherwise the id is the configured one, the same for
        // each request.
        r.set_seed_id(refuse ? 0 : options.seed_id);
        return reply("RelocalizationSeedResponse", 8, r);
    }
    if (type_name == "RelocalizationActivateMapRequest") {
        const auto map = asked<vantor_v2::RelocalizationActivateMapRequest>(payload);
        vantor_v2::RelocalizationActivateMapResponse r;
        r.set_accepted(!refuse);
        r.set_message(refuse ? kRefused : "map active");
        // A refused activation names no path and counts no points, so it cannot be taken for a
        // loaded map.
        r.set_active_path(refuse ? "" : map.path());
        r.set_point_count(refuse ? 0 : options.map_point_count);
        return reply("RelocalizationActivateMapResponse", 8, r);
    }
    return std::nullopt;
}

}  // namespace tessnet_monitor::testing
