#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "vantor_gateway/http/auth/auth.hpp"
#include "vantor_gateway/http/file_body.hpp"
#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http {

namespace fs = std::filesystem;

namespace {

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},          {".glb", "model/gltf-binary"},
      {".txt", "text/plain"},        {".webp", "image/webp"}};
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The file streamed from disk: the bytes are read on the blocking pool 64 KiB at a time
// (or go from the page cache to the socket), so no answer holds the whole file.
HttpResponse file_response(vantor::async::Executor* pool, const fs::path& file, OpenedFile opened) {
  HttpResponse r;
  r.status = 200;
  r.with_header("Content-Type", content_type_for(file));
  r.stream_length = opened.size;
  r.stream = file_body(pool, std::move(opened.file), 0, opened.size);
  return r;
}

// Whether `candidate`, a resolved path, lies at or below the resolved root.
bool inside(std::string_view canonical_root, std::string_view candidate) {
  if (canonical_root == "/") return !candidate.empty() && candidate.front() == '/';
  return candidate.substr(0, canonical_root.size()) == canonical_root &&
         (candidate.size() == canonical_root.size() || candidate[canonical_root.size()] == '/');
}

// A descriptor that names a file without opening it for reading (nothing of a device or a
// pipe is touched), closed with it.
struct PathHandle {
  int fd = -1;
  PathHandle() = default;
  explicit PathHandle(int f) : fd(f) {}
  PathHandle(PathHandle&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  PathHandle& operator=(PathHandle&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~PathHandle() {
    if (fd >= 0) ::close(fd);
  }
};

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the named file really is, every link followed: what the kernel says of the handle
// (one call), else the path resolved one part at a time.
std::optional<std::string> resolved_path(const PathHandle& handle, const fs::path& named) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(descriptor_link(handle.fd).c_str(), target, sizeof target);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target && target[0] == '/') return std::string(target, n);
  std::error_code ec;
  auto canonical = fs::canonical(named, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

// The handle of `named` when it resolves inside the root, with what it is and where.
std::optional<PathHandle> handle_inside(std::string_view canonical_root, const fs::path& named, struct stat& info,
                                        std::string& resolved) {
  PathHandle handle(::open(named.c_str(), O_PATH | O_CLOEXEC));
  if (handle.fd < 0 || ::fstat(handle.fd, &info) != 0) return std::nullopt;
  auto where = resolved_path(handle, named);
  if (!where || !inside(canonical_root, *where)) return std::nullopt;
  resolved = std::move(*where);
  return handle;
}

// Opens `name` (below `at`) for reading, refused when any part of the way is a link (the
// kernel's RESOLVE_NO_SYMLINKS), without waiting on a pipe or taking a terminal.
int open_without_links(int at, const char* name) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, at, name, &how, sizeof how));
}

enum class Direct { opened, absent, linked };

// Under a root named as it resolves, a name that passes no link is where its file is,
// inside the root: opened in one call, without asking where it leads. `linked`: a link
// on the way (or a kernel without the call), which only the full check may follow.
Direct open_direct(const fs::path& named, OpenedFile& opened, bool& page) {
  const auto refused = [] { return errno == ELOOP || errno == ENOSYS || errno == EINVAL || errno == EPERM; };
  int fd = open_without_links(AT_FDCWD, named.c_str());
  if (fd < 0) return refused() ? Direct::linked : Direct::absent;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    const int index = open_without_links(fd, "index.html");
    ::close(fd);
    if (index < 0) return refused() ? Direct::linked : Direct::absent;
    fd = index;
    page = true;
    if (::fstat(fd, &info) != 0) info.st_mode = 0;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Direct::absent;
  }
  opened = OpenedFile{std::make_shared<OpenFile>(fd), static_cast<std::uint64_t>(info.st_size)};
  return Direct::opened;
}

// The file a decoded path names inside the root, opened for reading, and where it really
// is; nothing when it names nothing there (also when it would leave the root, through ".."
// or a link). The check is made on the file that is then read, not on its name.
std::optional<OpenedFile> open_inside(const fs::path& root, const fs::path* known_root, std::string_view decoded,
                                      fs::path& resolved) {
  if (decoded.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    const auto end = decoded.find('/', start);
    const std::string_view seg = decoded.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") relative /= std::string(seg);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  // The root as it was resolved when the server started, when known: a root moved since
  // then only refuses (what it resolves to now is not inside the old one).
  fs::path resolved_here;
  if (known_root == nullptr) {
    resolved_here = fs::canonical(root, ec);
    if (ec) return std::nullopt;
  }
  const std::string& root_text = known_root != nullptr ? known_root->native() : resolved_here.native();
  fs::path named = root / relative;
  if (root.native() == root_text) {
    OpenedFile opened;
    bool page = false;
    switch (open_direct(named, opened, page)) {
      case Direct::opened:
        resolved = page ? named / "index.html" : std::move(named);
        return opened;
      case Direct::absent:
        return std::nullopt;
      case Direct::linked:
        break;
    }
  }
  struct stat info {};
  std::string where;
  auto handle = handle_inside(root_text, named, info, where);
  if (!handle) return std::nullopt;
  if (S_ISDIR(info.st_mode)) {
    // A directory's page may itself be a link: it must stay inside the root as well.
    named /= "index.html";
    handle = handle_inside(root_text, named, info, where);
    if (!handle) return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  resolved = std::move(where);
  // Read through the handle, so what is read is the file that was checked.
  const int fd = ::open(descriptor_link(handle->fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenedFile{std::make_shared<OpenFile>(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

HttpResponse serve_static(vantor::async::Executor* pool, const fs::path& web_root, const HttpRequest& request,
                          const fs::path* canonical_root) {
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r;
    r.status = 405;
    r.with_header("Allow", "GET,HEAD");
    return r;
  }
  fs::path resolved;
  if (auto opened = open_inside(web_root, canonical_root, percent_decode(request.path), resolved)) {
    return file_response(pool, resolved, std::move(*opened));
  }
  const fs::path index = web_root / "index.html";
  if (auto opened = open_regular_file(index); opened.file) return file_response(pool, index, std::move(opened));
  HttpResponse r;
  r.status = 404;
  return r;
}

}  // namespace vantor_gateway::http
