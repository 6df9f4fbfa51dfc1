#pragma once

// Validation of the telemetry profile: summary snapshots of named metrics.

#include <string_view>

#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

inline constexpr std::size_t kMaxSummaryMetrics = 64;
inline constexpr std::size_t kMaxSummaryPayloadBytes = 16384;

// 1 to 128 bytes; at least three "."-separated segments, each a lower-case ASCII letter
// followed by lower-case letters, digits or "_".
bool valid_metric_key(std::string_view key);

ValidationError validate_summary_snapshot(
    const org::tessnet::telemetry::v1::SummarySnapshot& snapshot);

}  // namespace tessnet::profiles
