#pragma once

// The features a simulated vehicle offers over the vendor profile: listed in the order
// given (names may repeat, as a faulty endpoint's might), described, started and stopped.
// A start or stop that succeeds changes what the feature reports from then on.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessnet_monitor/testing/sim_vehicle/sim_services.hpp"

namespace tessnet_monitor::testing {

struct SimFeature {
    std::string name;
    std::string display_name;
    std::string description;
    bool running = false;  // reported as health "running", else "stopped"
};

// The reply to "FeatureListRequest", "FeatureGetRequest", "FeatureStartRequest" or
// "FeatureStopRequest" (vendor 2.0); refused or for an unknown name it is unsuccessful.
// None for any other type.
std::optional<SimRpcReply> answer_feature_rpc(std::vector<SimFeature>& features, const std::string& type_name,
                                              std::span<const std::uint8_t> payload, bool refuse);

}  // namespace tessnet_monitor::testing
