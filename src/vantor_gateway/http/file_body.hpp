#pragma once

// Answers read from a file on disk: opened on the blocking pool; a range whose pages are all
// in memory goes from the page cache to the socket (sendfile) where the stream takes bytes
// as they are, anything else is read 64 KiB at a time on the blocking pool. So no executor
// worker waits on the disk and no answer holds more than one chunk however large the file
// or however slowly its reader takes it. Used by the static files, the media files and the
// data files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/executor.hpp"
#include "vantor_gateway/http/request.hpp"

namespace vantor_gateway::http {

inline constexpr std::size_t kFileChunkBytes = 64 * 1024;

// A file opened for one answer; closed when the last chunk's reader lets it go.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct OpenedFile {
  std::shared_ptr<OpenFile> file;  // none: missing, unreadable or not a regular file
  std::uint64_t size = 0;
};

// Blocking: for a caller already off the executor's workers.
OpenedFile open_regular_file(const std::filesystem::path& path);
// On the blocking pool (none: a thread of its own).
boost::asio::awaitable<OpenedFile> open_file_on_pool(vantor::async::Executor* pool, std::filesystem::path path);

// A body of `length` bytes from `offset`, each read on the pool. A file that ends early or
// fails ends the body short, and the server then closes the connection.
using BodyWriter = std::function<boost::asio::awaitable<void>(BodyStream&)>;
BodyWriter file_body(vantor::async::Executor* pool, std::shared_ptr<OpenFile> file, std::uint64_t offset,
                     std::uint64_t length);

// The Range header of a request; one holding anything but visible ASCII and tab counts as
// absent, and so does any with an If-Range (nothing these routes send can match it).
std::optional<std::string> range_header(const HttpRequest& request);

// The ranged answer of a file route: 200 for the whole file, 206 with Content-Range for
// one "bytes=" range, 416 with "bytes */size" for a range the file cannot serve; a Range
// header it does not serve is ignored (`media::answer_range`). `headers` go on every
// answer. An empty file without a Range header is an empty 200.
HttpResponse ranged_file_answer(vantor::async::Executor* pool, OpenedFile opened,
                                const std::optional<std::string>& range, Headers headers);

}  // namespace vantor_gateway::http
