#pragma once

// Numbers from the console's JSON that travel as f32 (a subscription's rate, for one):
// a double outside the finite single-precision range cannot be narrowed (the conversion
// would be undefined), so it is refused instead.

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tessnet_monitor::protocol {

inline std::optional<float> narrow_to_f32(double value) noexcept {
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

// Nothing for a value that is not a number or does not fit.
inline std::optional<float> json_to_f32(const nlohmann::ordered_json& value) noexcept {
    if (!value.is_number()) return std::nullopt;
    return narrow_to_f32(value.get<double>());
}

}  // namespace tessnet_monitor::protocol
