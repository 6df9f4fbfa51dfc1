#pragma once

// A JSON number as an unsigned 64-bit value: an integer written without fraction or exponent,
// from 0 to 2^64 - 1. The one reading of counters, sequence numbers and sizes in the BLE
// protocol's frames, requests and traces.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantor::ble::protocol {

inline std::optional<std::uint64_t> as_unsigned(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace vantor::ble::protocol
