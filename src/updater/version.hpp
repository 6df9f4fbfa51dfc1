#pragma once

// Release versions, compared so that a check never offers what is already installed or
// older: "MAJOR.MINOR.PATCH" (any number of numeric parts), an optional pre-release after
// "-" and build data after "+", which takes no part in the order.

#include <compare>
#include <optional>
#include <string_view>

namespace vantor::updater {

// The order of two versions, or none when either is not of that form.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace vantor::updater
