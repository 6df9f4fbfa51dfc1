/*
 * Reads a vehicle's mode, swarm flag and airframe name from its attribute map. The readers share
 * one lookup, and each turns a missing key into a plain fallback value, so callers get no error to
 * handle.
 */
#include "tessnet_monitor/model/capabilities/vehicle_attributes.hpp"

#include <string_view>

#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// Null means the key is missing, as distinct from an empty value. The pointer refers into the map
// and is good only while that entry exists.
const std::string* attribute(const EntityAttributes& attributes, std::string_view key) {
    const auto found = attributes.find(std::string(key));
    return found == attributes.end() ? nullptr : &found->second;
}

}  // namespace

TessnetSystemMode system_mode_from_attributes(const EntityAttributes& attributes) {
    const auto* mode = attribute(attributes, "vantor.system_mode");
    if (mode == nullptr) return TessnetSystemMode::unknown;
    if (*mode == "real") return TessnetSystemMode::real;
    if (*mode == "sim") return TessnetSystemMode::sim;
    // A value such as "Real" ends here and gives the same result as a missing key.
    return TessnetSystemMode::unknown;
}

bool swarm_mode_from_attributes(const EntityAttributes& attributes) {
    const auto* swarm_mode = attribute(attributes, "vantor.swarm_mode");
    return swarm_mode != nullptr && *swarm_mode == "true";
}

std::string airframe_display_name_from_attributes(const EntityAttributes& attributes) {
    const auto* name = attribute(attributes, "vantor.airframe_display_name");
    // Returns a string of its own, so the result does not depend on the map.
    return name == nullptr ? std::string() : std::string(::vantor::text::trim_white_space(*name));
}

}  // namespace tessnet_monitor::model
