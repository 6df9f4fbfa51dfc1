/*
 * Answers a single ranged read of a cached data file. read_partial copies the entry's metadata
 * into a snapshot, checks the copy's path by name in below and by resolved target in lies_inside,
 * and then has read_once open it through open_below and read the range. The bytes go into the
 * snapshot as base64, while reaches_end takes the end of the file from the entry's counts and not
 * from the size on disk. No state is kept between calls.
 */
#include "tessnet_monitor/model/types/data_files/partial_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/base64.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace fs = std::filesystem;

// Given both when the path check refuses a copy and when the open meets a link, so a caller sees
// the same text for either.
constexpr std::string_view outside_text = "data file local copy is outside the data-file cache";

// Owns a descriptor so that each return of read_once closes it. Copying is deleted because two
// owners would close the same number twice. A negative value from a failed open may be held and is
// not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string system_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

// Leaves data_base64 and eof to read_partial. The offset is the requested one, even when it lies
// past the end.
TessnetDataFilePartialSnapshot snapshot_of(const TessnetDataFilePartialRequest& request,
                                           const TessnetDataFileEntry& entry) {
    TessnetDataFilePartialSnapshot snapshot;
    snapshot.file_id = entry.file_id;
    snapshot.name = entry.name;
    snapshot.mime_type = entry.mime_type;
    snapshot.offset = request.offset;
    snapshot.downloaded_bytes = entry.downloaded_bytes;
    snapshot.total_bytes = entry.size_bytes;
    snapshot.cache_state = std::string(cache_state_name(entry.cache_state));
    snapshot.error = entry.error;
    return snapshot;
}

// Reaching the larger of the two counts, because a preview may be longer or shorter than
// the file as listed.
bool reaches_end(const TessnetDataFileEntry& entry, std::uint64_t offset, std::uint64_t read_bytes) {
    // With 1200 bytes downloaded and 1000 listed, 100 bytes read at 1000 reach 1100 and are not
    // the end; 100 read at 1100 are.
    return entry.cache_state == TessnetDataFileCacheState::ready &&
           offset + read_bytes >= std::max(entry.downloaded_bytes, entry.size_bytes);
}

// The path of `copy` below `folder`, taken apart by name only (no link followed); none when
// it does not lie below it. The folder may be named resolved or not.
std::optional<fs::path> below(const fs::path& copy, const fs::path& folder) {
    std::error_code error;
    const fs::path normal = fs::absolute(copy, error).lexically_normal();
    // The copy may be spelled either way: if the folder is a link to /data/cache, a copy given as
    // /data/cache/a.pcd matches only the resolved base.
    for (const fs::path& base : {fs::absolute(folder, error).lexically_normal(), fs::weakly_canonical(folder, error)}) {
        if (base.empty()) continue;
        const fs::path relative = normal.lexically_relative(base);
        // "." is the folder itself, and a leading ".." climbs out of it.
        if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
        return relative;
    }
    return std::nullopt;
}

// Opens the copy by walking its path from the folder's descriptor without following a link,
// so that nothing swapped in after the check can lead the read elsewhere.
int open_below(const fs::path& folder, const fs::path& relative) {
    // Opened without O_NOFOLLOW, so the cache folder itself may be a link; only the names below it
    // may not.
    int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const fs::path name = relative.filename();
    // For sub/part.pcd the loop opens sub and leaves part.pcd to the last openat; a bare file name
    // skips the loop.
    for (const fs::path& part : relative.parent_path()) {
        const int next = ::openat(directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept aside because fstatat and close can overwrite errno, which read_once uses to choose
        // its answer.
        int saved = errno;
        struct stat link {};
        // A link to a folder is reported as "not a folder"; it is a link all the same.
        if (next < 0 && saved == ENOTDIR && ::fstatat(directory, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            saved = ELOOP;
        }
        ::close(directory);
        errno = saved;
        if (next < 0) return -1;
        directory = next;
    }
    // O_NOFOLLOW makes a link as the last name fail with ELOOP. A folder still opens here and
    // fails later, at the read.
    const int file = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(directory);
    errno = saved;
    return file;
}

// The bytes at `offset`, none when the copy is not on disk, or the system's text.
vantor::record::Result<std::vector<std::uint8_t>, std::string> read_once(const fs::path& folder,
                                                                         const fs::path& relative,
                                                                         std::uint64_t offset,
                                                                         std::uint32_t limit_bytes) {
    const FileDescriptor file(open_below(folder, relative));
    if (file.get() < 0) {
        // ENOTDIR means that a parent name is an ordinary file, so no copy can exist at this path;
        // it counts as gone.
        if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::uint8_t>();
        if (errno == ELOOP) return std::string(outside_text);
        return system_text(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return system_text(errno);
    const auto end = static_cast<std::uint64_t>(status.st_size);
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= end || limit_bytes == 0) return std::vector<std::uint8_t>();
    // At offset 999 of a 1000-byte file with a limit of 10, this is min(10, 1) = 1 byte.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(limit_bytes, end - offset)));
    ssize_t got = 0;
    do {
        got = ::pread(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return system_text(errno);
    // The file may have shrunk since fstat, so only the bytes that arrived are kept.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved_folder = fs::weakly_canonical(folder, error);
    // An empty folder has no parts to compare, so the loop would accept whatever path it was
    // given.
    if (error || resolved_folder.empty()) return false;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    auto inside = resolved.begin();
    for (const auto& part : resolved_folder) {
        // A trailing separator leaves an empty last part.
        if (part.empty()) continue;
        // Whole parts are compared, so /cachex/a.pcd does not count as inside /cache.
        if (inside == resolved.end() || *inside != part) return false;
        ++inside;
    }
    return std::any_of(inside, resolved.end(), [](const fs::path& part) { return !part.empty(); });
}

TessnetDataFilePartialSnapshot partial_without_entry(const TessnetDataFilePartialRequest& request) {
    TessnetDataFilePartialSnapshot snapshot;
    snapshot.file_id = request.file_id;
    snapshot.offset = request.offset;
    snapshot.cache_state = "unknown";
    return snapshot;
}

vantor::record::Result<TessnetDataFilePartialSnapshot, std::string> read_partial(
    const TessnetDataFilePartialRequest& request, const TessnetDataFileEntry* entry,
    const fs::path& cache_folder) {
    if (entry == nullptr) return partial_without_entry(request);
    // Decided before the path is looked at, so bytes left by a failed transfer are not returned.
    if (entry->cache_state == TessnetDataFileCacheState::failed) {
        return entry->error.value_or("data file transfer failed");
    }
    TessnetDataFilePartialSnapshot snapshot = snapshot_of(request, *entry);
    if (entry->local_path) {
        // An absolute local_path replaces cache_folder in this join; a relative one is appended to
        // it.
        const fs::path copy = cache_folder / *entry->local_path;
        const auto relative = below(copy, cache_folder);
        // Both checks are needed: below yields the names to walk but sees no links, and
        // lies_inside catches a linked folder that leads out of the cache.
        if (!relative || !lies_inside(copy, cache_folder)) return std::string(outside_text);
        auto bytes = read_once(cache_folder, *relative, request.offset, partial_read_limit_bytes(request));
        if (!bytes) return bytes.error();
        vantor::text::base64_append(snapshot.data_base64, bytes.value());
        snapshot.eof = reaches_end(*entry, request.offset, bytes.value().size());
    } else {
        // With no copy, a ready entry is at its end only if the offset alone reaches the larger
        // count.
        snapshot.eof = reaches_end(*entry, request.offset, 0);
    }
    return snapshot;
}

}  // namespace tessnet_monitor::model::types::media
