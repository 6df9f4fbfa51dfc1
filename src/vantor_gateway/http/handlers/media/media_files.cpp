#include "vantor_gateway/http/handlers/media/media_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"
#include "vantor_gateway/operations/operations_media.hpp"

namespace vantor_gateway::http::media {

namespace {

namespace asio = boost::asio;
using operations_media::CachedMediaFile;
using vantor::platform::OrError;

constexpr std::size_t kReadBytes = 65536;

// Printable ASCII and tab only; anything else makes the header count as absent.
bool usable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Every answer of the route: the body is never sniffed into something else, and a page
// that is opened anyway runs without scripts or its origin.
HttpResponse& with_guards(HttpResponse& response) {
  response.with_header("X-Content-Type-Options", "nosniff");
  response.with_header("Content-Security-Policy", "sandbox");
  return response;
}

HttpResponse bare(unsigned status) {
  HttpResponse response;
  response.status = status;
  return std::move(with_guards(response));
}

// The open file of one answer; closed when the body ends or the answer is dropped.
struct OpenFile {
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// Reads at most 64 KiB at a time and never past the range; a file that became shorter
// ("media file ended before the declared range") or a read error ends the body early, and
// the server then closes the connection short of the declared length.
asio::awaitable<void> stream_range(std::shared_ptr<OpenFile> file, std::uint64_t owed, BodyStream& out) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(owed, kReadBytes)));
  while (owed > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(owed, kReadBytes));
    ssize_t got = 0;
    do {
      got = ::read(file->fd, buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) co_return;
    owed -= static_cast<std::uint64_t>(got);
    auto writing = out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!co_await std::move(writing)) co_return;
  }
}

}  // namespace

RouteHandler media_file() {
  return [](SharedGateway gateway, HttpRequest request, std::string token) -> asio::awaitable<HttpResponse> {
    std::optional<CachedMediaFile> entry;
    {
      auto reading = gateway->media_cache().read();
      auto table = co_await std::move(reading);
      if (const auto found = table->find(token); found != table->end()) entry = found->second;
    }
    if (!entry) co_return bare(404);
    if (entry->expires_at_ms && *entry->expires_at_ms < operations_media::now_ms()) {
      auto writing = gateway->media_cache().write();
      auto table = co_await std::move(writing);
      table->erase(token);
      co_return bare(410);
    }
    std::optional<std::string> range;
    if (const std::string* value = request.header("Range"); value != nullptr && usable_header_value(*value)) {
      range = *value;
    }
    auto file = std::make_shared<OpenFile>(entry->path);
    if (file->fd < 0) co_return bare(404);
    struct stat info {};
    if (::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) co_return bare(404);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto parsed = parse_range(range, size);
    if (!parsed) {
      HttpResponse refused = bare(416);
      refused.with_header("Content-Range", "bytes */" + std::to_string(size));
      co_return refused;
    }
    const ByteRange bytes = parsed.value();
    if (::lseek(file->fd, static_cast<off_t>(bytes.first), SEEK_SET) < 0) co_return bare(500);

    // Only passive types are shown inline; anything else is handed over as a download.
    const bool passive = is_passive_media_type(entry->mime_type);
    const bool attachment = entry->as_attachment || !passive;
    HttpResponse response;
    response.status = range ? 206 : 200;
    response.with_header("Content-Type", passive ? entry->mime_type : "application/octet-stream");
    response.with_header("Accept-Ranges", "bytes");
    response.with_header("Cache-Control", "private, max-age=3600");
    if (range) {
      response.with_header("Content-Range", "bytes " + std::to_string(bytes.first) + "-" + std::to_string(bytes.last) +
                                                "/" + std::to_string(size));
    }
    if (attachment) {
      response.with_header("Content-Disposition",
                           "attachment; filename=\"" + attachment_file_name(entry->file_name) + "\"");
    }
    with_guards(response);
    // The desktop window and the gateway's own pages may read the body from script; the
    // router has already refused every other origin.
    if (const std::string* origin = request.header("Origin")) {
      response.with_header("Access-Control-Allow-Origin", *origin);
    }
    response.with_header("Vary", "Origin");
    for (const auto& [name, value] : response.headers) {
      if (!acceptable_header_value(value)) co_return bare(500);
    }
    const std::uint64_t length = bytes.last - bytes.first + 1;
    response.stream_length = length;
    response.stream = [file, length](BodyStream& out) { return stream_range(file, length, out); };
    co_return response;
  };
}

}  // namespace vantor_gateway::http::media
