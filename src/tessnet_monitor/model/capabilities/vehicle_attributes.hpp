#pragma once

// What the monitor reads from the attributes a vehicle declares in its entity-directory
// entry. Keys and values are compared byte for byte.

#include <cstdint>
#include <map>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {

using EntityAttributes = std::map<std::string, std::string>;

enum class TessnetSystemMode : std::uint8_t { sim = 0, real = 1, unknown = 2 };

constexpr auto describe(vantor::record::type_tag<TessnetSystemMode>) {
    return vantor::record::enumeration<TessnetSystemMode>("TessnetSystemMode", "sim", "real",
                                                          "unknown");
}

// Real or sim only for exactly "real" or "sim" under "vantor.system_mode".
TessnetSystemMode system_mode_from_attributes(const EntityAttributes& attributes);

// True only for exactly "true" under "vantor.swarm_mode".
bool swarm_mode_from_attributes(const EntityAttributes& attributes);

// "vantor.airframe_display_name" without surrounding Unicode white space; empty when
// missing.
std::string airframe_display_name_from_attributes(const EntityAttributes& attributes);

}  // namespace tessnet_monitor::model
