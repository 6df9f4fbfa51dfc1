#pragma once

// The file a transfer writes before it is whole: "<final>.part", created afresh, the SHA-256
// following every byte written, so the copy is never read back to be verified. It is closed
// on every way out; the owner either renames it into place or removes it. Shared by the
// media-asset cache and the data-file downloads, which keep the same rules.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace tessnet_monitor::actions::media {

class PartFile {
  public:
    explicit PartFile(std::filesystem::path path);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    const std::filesystem::path& path() const { return path_; }

    // Creates or truncates the file (a link in its place is refused); the system's text on
    // failure.
    std::optional<std::string> open();
    // Every byte or the system's text.
    std::optional<std::string> write(std::string_view bytes);
    // Closes the file; the system's text when the last writes failed to land.
    std::optional<std::string> finish();
    // The digest of everything written, as 64 lower-case hex digits; once, after finish().
    std::string sha256_hex();
    // Closes and deletes the file; a failure to delete is ignored.
    void remove();

  private:
    void close();

    std::filesystem::path path_;
    vantor::platform::Sha256 digest_;
    int fd_ = -1;
};

}  // namespace tessnet_monitor::actions::media
