#include "updater/artifact.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/errno_text.hpp"
#include "updater/http_client.hpp"
#include "updater/storage.hpp"
#include "updater/validation.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;
using PathOutcome = Outcome<fs::path>;

using vantor::platform::errno_text;

// One download at a time per staged path in this process: a second one is refused at once
// rather than wait, so it never holds a thread of the blocking pool behind the first.
class StagedPathClaim {
public:
    explicit StagedPathClaim(fs::path path) : path_(std::move(path)) {
        std::lock_guard lock(mutex());
        claimed_ = busy().insert(path_).second;
    }
    ~StagedPathClaim() {
        if (!claimed_) return;
        std::lock_guard lock(mutex());
        busy().erase(path_);
    }
    StagedPathClaim(const StagedPathClaim&) = delete;
    StagedPathClaim& operator=(const StagedPathClaim&) = delete;
    bool claimed() const { return claimed_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<fs::path>& busy() {
        static std::set<fs::path> paths;
        return paths;
    }
    fs::path path_;
    bool claimed_ = false;
};

// A partial file left by an earlier attempt is removed (a symbolic link itself, never its
// target), unless another process still writes it: every writer holds a lock on it.
std::optional<std::string> remove_leftover_partial(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            if (held) return "a download of " + path.filename().string() + " is already in progress";
        }
    }
    return cleanup_partial_download(path);
}

// The partial file, created when the first bytes arrive, so an answer that fails before its
// body leaves no file. Created anew (never through a link, never over a file that appeared
// since the left-over was removed), readable by this user only, and locked from its
// creation until the download ends.
class PartialFile {
public:
    explicit PartialFile(fs::path path) : path_(std::move(path)) {}
    ~PartialFile() { close(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    std::optional<std::string> append(std::string_view bytes) {
        if (auto failure = open()) return failure;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno_text(errno);
            done += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    }

    // The whole body is written: an empty body still gives an (empty) file. The file stays
    // open, and so locked, until it is renamed or removed (the move flushes it).
    std::optional<std::string> finish() { return open(); }

    // Removes what this attempt wrote; the caller's failure text stays the result.
    void discard() {
        if (!created_) return;
        close();
        (void)cleanup_partial_download(path_);
    }

private:
    std::optional<std::string> open() {
        if (fd_ >= 0 || created_) return std::nullopt;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return errno_text(errno);
        created_ = true;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return errno_text(errno);
        return std::nullopt;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    fs::path path_;
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace

fs::path partial_download_path(const fs::path& staged_path) {
    fs::path partial = staged_path;
    partial += ".partial";
    return partial;
}

std::string artifact_download_address(std::string_view server_url, std::string_view download_url) {
    if (download_url.starts_with("http://") || download_url.starts_with("https://")) return std::string(download_url);
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    std::string address(server_url);
    address += download_url;
    return address;
}

PathOutcome download_artifact(std::string_view server_url, const fs::path& state_dir, std::string_view release_id,
                              const UpdateArtifactInfo& artifact, const DownloadLimits& limits) {
    if (!artifact.download_url) return PathOutcome::failure("artifact has no download URL");
    const std::string address = artifact_download_address(server_url, *artifact.download_url);
    const bool https_only = is_https(server_url);
    if (https_only && !is_https(address)) {
        return PathOutcome::failure("artifact download URL must use https, as the update server does");
    }
    auto staged = ensure_safe_staged_path(state_dir, artifact.file_name);
    if (!staged) return staged;
    if (artifact.size > kMaxArtifactBytes) {
        return PathOutcome::failure("artifact " + artifact.id + " size " + std::to_string(artifact.size) +
                                    " exceeds the limit of " + std::to_string(kMaxArtifactBytes) + " bytes");
    }
    const std::string too_large =
        "artifact " + artifact.id + " is larger than its manifest size of " + std::to_string(artifact.size) + " bytes";
    if (auto failure = create_private_folders(state_dir, updater_artifact_dir(state_dir))) {
        return PathOutcome::failure(*failure);
    }
    const fs::path partial = partial_download_path(staged.value());
    const StagedPathClaim one_at_a_time(staged.value().lexically_normal());
    if (!one_at_a_time.claimed()) {
        return PathOutcome::failure("a download of " + partial.filename().string() + " is already in progress");
    }
    // No byte of an earlier attempt may end up in this one's file.
    if (auto failure = remove_leftover_partial(partial)) return PathOutcome::failure(*failure);

    PartialFile file(partial);
    std::optional<std::string> write_failure;
    std::uint64_t received = 0;
    const BodyReceiver receive = [&](std::string_view piece) {
        // Refused as it arrives: an endless body must not fill the disk before the digest.
        if (piece.size() > artifact.size - received) {
            write_failure = too_large;
            return false;
        }
        received += piece.size();
        write_failure = file.append(piece);
        return !write_failure;
    };
    HttpGetLimits http_limits;
    http_limits.connect_timeout = limits.connect_timeout;
    http_limits.idle_timeout = limits.idle_timeout;
    http_limits.min_bytes_per_second = limits.min_bytes_per_second;
    const std::uint64_t rate = std::max<std::uint64_t>(limits.whole_transfer_rate, 1);
    http_limits.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.whole_transfer_base) +
                                std::chrono::milliseconds(artifact.size / rate * 1000);
    http_limits.max_body_bytes = static_cast<std::size_t>(artifact.size);  // a larger declared length: at once
    http_limits.https_only = https_only;
    const auto failure = http_get_streamed(address, http_limits, receive);
    if (!failure) write_failure = file.finish();
    if (failure || write_failure) {
        file.discard();
        if (write_failure) return PathOutcome::failure(*write_failure);
        if (failure->over_body_limit) return PathOutcome::failure(too_large);
        if (failure->reading_body && !failure->timed_out) return PathOutcome::failure(failure->text);
        return PathOutcome::failure("network download failed: " + failure->text);
    }

    auto digest = sha256_file(partial);
    if (!digest) return PathOutcome::failure(digest.error());
    if (digest.value() != artifact.sha256) {
        if (auto removal = cleanup_partial_download(partial)) return PathOutcome::failure(*removal);
        return PathOutcome::failure("checksum mismatch for " + artifact.id);
    }
    if (auto failure_text = platform::move_into_place(partial, staged.value())) {
        return PathOutcome::failure(*failure_text);
    }
    auto metadata = write_staged_metadata_with_artifact(state_dir, release_id, artifact.id, staged.value());
    if (!metadata) return PathOutcome::failure(metadata.error());
    return staged;
}

PathOutcome download_release_artifact(std::string_view server_url, const fs::path& state_dir,
                                      std::string_view release_id, const UpdateArtifactInfo& artifact,
                                      const DownloadLimits& limits) {
    auto first = download_artifact(server_url, state_dir, release_id, artifact, limits);
    if (first || !artifact.fallback_full_artifact) return first;
    return download_artifact(server_url, state_dir, release_id, *artifact.fallback_full_artifact, limits);
}

Outcome<VerifyUpdateResult> verify_staged_artifact(const UpdateArtifactInfo& artifact, const fs::path& staged_path,
                                                   const ManifestEnvelope& envelope) {
    auto digest = sha256_file(staged_path);
    if (!digest) return Outcome<VerifyUpdateResult>::failure(digest.error());
    const UpdateArtifactInfo* effective = &artifact;
    if (digest.value() != artifact.sha256 && artifact.fallback_full_artifact &&
        artifact.fallback_full_artifact->sha256 == digest.value()) {
        effective = &*artifact.fallback_full_artifact;
    }
    return VerifyUpdateResult{digest.value() == effective->sha256,
                              verify_package_signature(effective->signature, envelope)};
}

}  // namespace vantor::updater
