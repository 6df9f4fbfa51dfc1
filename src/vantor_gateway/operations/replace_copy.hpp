#pragma once

// A copy of a cached file onto a target the operator chose, replacing what is there: the
// bytes go to a temporary file in the target's folder (".<name>.<token>.part", "media" for
// a name that is not valid text), which the platform's atomic writer flushes and renames
// over the target in one step, so a failed copy never loses the old file and leaves no
// temporary file behind. The one such copy of the gateway: media and data-file exports and
// the flight-controller log pull. Blocks on the file system.

#include <filesystem>
#include <optional>
#include <string>

namespace vantor_gateway {

// The system's error text, or none.
std::optional<std::string> replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vantor_gateway
