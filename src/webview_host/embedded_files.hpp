#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vantor::webview_host {

// One file compiled into the program, by its path below the bundle's root ("/index.html").
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size_bytes;
};

// A bundle of files compiled in by the CMake function vantor_embed_files.
class EmbeddedFiles {
 public:
  constexpr EmbeddedFiles() = default;
  explicit EmbeddedFiles(std::span<const EmbeddedFile> files) : files_(files) {}

  // The file at `path` (leading "/", no query); "/" means "/index.html". Null when absent.
  const EmbeddedFile* find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::span<const EmbeddedFile> files_;
};

// The content type served for a file, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace vantor::webview_host
