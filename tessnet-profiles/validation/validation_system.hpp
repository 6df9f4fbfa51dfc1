#pragma once

// Validation of the system profile: clock synchronisation.

#include <cstdint>
#include <optional>
#include <string_view>

#include "org/tessnet/system/v1/system.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// The product time range in Unix milliseconds, both ends included:
// 2024-01-01T00:00:00Z to 2100-01-01T00:00:00Z.
inline constexpr std::uint64_t kProductTimeFirstMs = 1704067200000;
inline constexpr std::uint64_t kProductTimeLastMs = 4102444800000;

ValidationError validate_clock_sync_request(
    const org::tessnet::system::v1::ClockSyncRequest& request);
ValidationError validate_clock_sync_response(
    const org::tessnet::system::v1::ClockSyncResponse& response);

// "CLOCK_SYNC_OK" gives 1; any other spelling gives nothing.
std::optional<std::int32_t> clock_sync_error_from_name(std::string_view name);

}  // namespace tessnet::profiles
