#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vantor::platform {

// Fills `out` from the operating system's cryptographic random source. On failure returns
// the system's error text; `out` is then left partly written and must not be used.
std::optional<std::string> fill_random(std::span<std::byte> out);

}  // namespace vantor::platform
