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

// Puts a file written in full under its final name: flushes it to disk, then renames it
// over any file at `path` (same folder), so a reader sees the old file or the whole new one.
// On failure `written` stays where it is; the result is the system's error text.
std::optional<std::string> move_into_place(const std::filesystem::path& written, const std::filesystem::path& path);

// Creates the unique temporary file a save writes, "<path>.tmp.XXXXXX", opened
// close-on-exec (a program started meanwhile inherits nothing); -1 with errno on failure.
int create_temporary_beside(const std::filesystem::path& path, std::string& temporary);

}  // namespace vantor::platform
