#pragma once

// What every validation function of the profile messages shares: it takes the message
// read-only and answers with nothing when the message is valid, or with the fixed text of
// the first rule it breaks. Rules run in the order their family fixes; nothing is
// corrected or clamped. What a failure means, and how it is reported, is the caller's.

#include <optional>
#include <string_view>

namespace tessnet::profiles {

using ValidationError = std::optional<std::string_view>;

inline constexpr ValidationError kValid = std::nullopt;

}  // namespace tessnet::profiles
