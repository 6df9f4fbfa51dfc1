#pragma once

// The vendor RPCs a simulated vehicle answers for formations, teams and its endpoint's own
// business (team mode, start-up queue, relocalization). Pure: the reply follows from the
// request and these options alone. A refused request is answered as not successful with
// "refused by the simulated vehicle".

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tessnet_monitor/testing/sim_vehicle/sim_services.hpp"

namespace tessnet_monitor::testing {

struct SimEndpointBusiness {
    // The planner agent id a team goal reply names.
    std::string team_planner_agent_id = "1";
    std::uint64_t seed_id = 1;
    std::uint64_t map_point_count = 1000;
    std::uint64_t queue_revision = 7;
};

// The formation a swarm reports in its members' "<entity>.formation_state" streams: what the
// accepted formation requests made of it.
struct SimFormationState {
    bool established = false;
    bool dynamic_running = false;
    std::uint32_t formation_type = 0;  // FormationType
    bool leader_target_valid = false;
    double leader_target_x_m = 0;
    double leader_target_y_m = 0;
    std::uint64_t sequence = 0;  // counts the changes
};

// An accepted set establishes the formation (running when its type is dynamic), a stop of the
// dynamic formation freezes it, a fixed-pose leader target sets the virtual leader's target.
// Take-off, landing and anything undecodable change nothing.
void apply_formation_request(SimFormationState& state, const std::string& type_name,
                             std::span<const std::uint8_t> payload);

std::optional<SimRpcReply> answer_endpoint_rpc(const SimEndpointBusiness& options, const std::string& type_name,
                                               std::span<const std::uint8_t> payload, bool refuse);

}  // namespace tessnet_monitor::testing
