#pragma once

#include <cstdint>

namespace tessnet_monitor::model {

// Which configuration payload layout the endpoint speaks; found out by the first reply.
enum class ConfigurationLayout : std::uint8_t { legacy = 0, current = 1, unverified = 2 };

}  // namespace tessnet_monitor::model
