#include "vantor_gateway/http/file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/operations/blocking_work.hpp"

namespace vantor_gateway::http {

namespace asio = boost::asio;

namespace {

// One read of at most a chunk at `offset` into `chunk`, which keeps its storage from read to
// read; empty at the end or on a read error.
void read_chunk(const OpenFile& file, std::uint64_t offset, std::size_t want, std::string& chunk) {
  chunk.resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(file.fd(), chunk.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  chunk.resize(got);
}

// The part of a body handed to the socket at once when the file's pages are in memory.
constexpr std::uint64_t kSendWindowBytes = 4 * 1024 * 1024;
// A rest this small, in memory, is copied out and written with what the stream holds back
// (the head): one send, where the file's own way takes a send for the head and a sendfile
// (with its signal mask around it) for the body.
constexpr std::uint64_t kCopiedRestBytes = 16 * 1024;

#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

// Whether every page of the range is in the page cache, so sending it from a task thread
// never waits on the disk. False where the kernel cannot say (before Linux 6.5).
bool in_page_cache(const OpenFile& file, std::uint64_t offset, std::uint64_t length) {
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  } range{offset, length};
  struct Stat {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } stat{};
  if (::syscall(__NR_cachestat, file.fd(), &range, &stat, 0) != 0) return false;
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t pages = (offset + length - 1) / page - offset / page + 1;
  return stat.cached >= pages;
}

// Cleared once the kernel refuses reads that never wait (a file system without them).
std::atomic<bool> cached_reads{true};

// A rest of at most `kCopiedRestBytes` read from the page cache alone (RWF_NOWAIT), in one
// call where asking the cache first takes a second: the bytes read (0 at the end of the
// file), or none when a page is not in memory or the kernel cannot read so.
std::optional<std::size_t> read_cached(const OpenFile& file, std::uint64_t offset, std::size_t want,
                                       std::string& chunk) {
  if (!cached_reads.load(std::memory_order_relaxed)) return std::nullopt;
  chunk.resize(want);
  iovec into{chunk.data(), want};
  ssize_t n = 0;
  do {
    n = ::preadv2(file.fd(), &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) cached_reads.store(false, std::memory_order_relaxed);
    return std::nullopt;
  }
  chunk.resize(static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

}  // namespace

OpenFile::~OpenFile() { ::close(fd_); }

std::optional<std::string> range_header(const HttpRequest& request) {
  const std::string* value = request.header("Range");
  if (value == nullptr) return std::nullopt;
  // These answers carry no validator (no ETag, no Last-Modified), so no If-Range can match
  // the file as it is now: the whole file is sent, never a part of what may have changed.
  if (request.header("If-Range") != nullptr) return std::nullopt;
  const bool usable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  if (!usable) return std::nullopt;
  return *value;
}

OpenedFile open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  auto file = std::make_shared<OpenFile>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

asio::awaitable<OpenedFile> open_file_on_pool(vantor::async::Executor* pool, std::filesystem::path path) {
  auto opening = on_blocking_pool(pool, [path = std::move(path)] { return open_regular_file(path); });
  auto opened = co_await std::move(opening);
  co_return opened.ok() ? std::move(opened).value() : OpenedFile{};
}

BodyWriter file_body(vantor::async::Executor* pool, std::shared_ptr<OpenFile> file, std::uint64_t offset,
                     std::uint64_t length) {
  return [pool, file = std::move(file), offset, length](BodyStream& out) -> asio::awaitable<void> {
    std::uint64_t sent = 0;
    bool direct = true;  // the stream takes file bytes as they are
    // Shared with the pool job, which may outlive a body its connection dropped.
    std::shared_ptr<std::string> chunk;
    while (sent < length) {
      const std::uint64_t at = offset + sent;
      if (direct) {
        // Pages already in memory go from the cache to the socket; only the rest is read
        // on the pool, which also brings the following pages in.
        const std::uint64_t window = std::min(kSendWindowBytes, length - sent);
        if (window <= kCopiedRestBytes) {
          if (!chunk) chunk = std::make_shared<std::string>();
          if (const auto got = read_cached(*file, at, static_cast<std::size_t>(window), *chunk)) {
            // A file that ended before its size: the short body makes the server close.
            if (*got == 0) co_return;
            auto writing = out.write(*chunk);
            if (!co_await std::move(writing)) co_return;
            sent += *got;
            continue;
          }
        }
        if (in_page_cache(*file, at, window)) {
          if (window <= kCopiedRestBytes) {
            if (!chunk) chunk = std::make_shared<std::string>();
            read_chunk(*file, at, static_cast<std::size_t>(window), *chunk);
            if (chunk->empty()) co_return;
            auto writing = out.write(*chunk);
            if (!co_await std::move(writing)) co_return;
            sent += chunk->size();
            continue;
          }
          auto sending = out.send_file(file->fd(), at, window);
          const auto went = co_await std::move(sending);
          if (!went) {
            direct = false;
            continue;
          }
          sent += *went;
          // A file that shrank or a connection that failed: the short body makes the server close.
          if (*went < window) co_return;
          continue;
        }
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, length - sent));
      if (!chunk) chunk = std::make_shared<std::string>();
      auto reading = on_blocking_pool(pool, [file, at, want, chunk] {
        read_chunk(*file, at, want, *chunk);
        return chunk->size();
      });
      auto got = co_await std::move(reading);
      if (!got.ok() || got.value() == 0) co_return;
      auto writing = out.write(*chunk);
      if (!co_await std::move(writing)) co_return;
      sent += got.value();
    }
  };
}

HttpResponse ranged_file_answer(vantor::async::Executor* pool, OpenedFile opened,
                                const std::optional<std::string>& range, Headers headers) {
  HttpResponse response;
  response.headers = std::move(headers);
  response.with_header("Accept-Ranges", "bytes");
  const std::uint64_t size = opened.size;
  const media::RangeAnswer answer = media::answer_range(range, size);
  if (answer.kind == media::RangeAnswer::unsatisfiable) {
    response.status = 416;
    response.with_header("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  if (size == 0) {
    response.status = 200;
    response.body.clear();
    return response;
  }
  const media::ByteRange bytes = answer.bytes;
  const bool part = answer.kind == media::RangeAnswer::part;
  response.status = part ? 206 : 200;
  if (part) {
    response.with_header("Content-Range", "bytes " + std::to_string(bytes.first) + "-" + std::to_string(bytes.last) +
                                              "/" + std::to_string(size));
  }
  const std::uint64_t length = bytes.last - bytes.first + 1;
  response.stream_length = length;
  response.stream = file_body(pool, std::move(opened.file), bytes.first, length);
  return response;
}

}  // namespace vantor_gateway::http
