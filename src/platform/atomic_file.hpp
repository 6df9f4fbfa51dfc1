#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::platform {

// Replaces the file at `path` whole: the bytes go to a unique temporary file in the same
// folder, flushed to disk, which is then renamed over the old file, so a reader sees the
// old content or the new, never a part. On failure the temporary file is removed, the old
// file stays as it was, and the result is the system's error text. The folder must exist.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantor::platform
