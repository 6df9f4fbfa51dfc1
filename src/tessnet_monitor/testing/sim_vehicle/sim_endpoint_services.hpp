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

std::optional<SimRpcReply> answer_endpoint_rpc(const SimEndpointBusiness& options, const std::string& type_name,
                                               std::span<const std::uint8_t> payload, bool refuse);

}  // namespace tessnet_monitor::testing
