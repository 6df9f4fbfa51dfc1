#include "updater/artifact.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

// The partial file, created (or truncated) when the first bytes arrive, so an answer that
// fails before its body leaves no file.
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

    // The whole body is written: an empty body still gives an (empty) file.
    std::optional<std::string> finish() {
        if (auto failure = open()) return failure;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errno_text(errno);
        return std::nullopt;
    }

    // Removes what this attempt wrote; the caller's failure text stays the result.
    void discard() {
        if (!created_) return;
        close();
        (void)cleanup_partial_download(path_);
    }

private:
    std::optional<std::string> open() {
        if (fd_ >= 0) return std::nullopt;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return errno_text(errno);
        created_ = true;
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
    partial.replace_extension("partial");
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
    auto staged = ensure_safe_staged_path(state_dir, artifact.file_name);
    if (!staged) return staged;
    const fs::path partial = partial_download_path(staged.value());
    // No byte of an earlier attempt may end up in this one's file.
    if (auto failure = cleanup_partial_download(partial)) return PathOutcome::failure(*failure);

    PartialFile file(partial);
    std::optional<std::string> write_failure;
    const BodyReceiver receive = [&](std::string_view piece) {
        write_failure = file.append(piece);
        return !write_failure;
    };
    HttpGetLimits http_limits;
    http_limits.connect_timeout = limits.connect_timeout;
    http_limits.idle_timeout = limits.idle_timeout;
    const auto failure = http_get_streamed(address, http_limits, receive);
    if (!failure) write_failure = file.finish();
    if (failure || write_failure) {
        file.discard();
        if (write_failure) return PathOutcome::failure(*write_failure);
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
