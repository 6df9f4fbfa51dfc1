#pragma once

// A release's package file: fetched into the staging folder so that it only ever appears
// under its final name once its SHA-256 matched the verified manifest, with the release's
// full package as the one fallback; and the later re-check of a staged file. No downloaded
// byte is ever run here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/outcome.hpp"
#include "updater/types.hpp"

namespace vantor::updater {

// No artifact is larger than this, whatever its manifest says: the ceiling of what a
// download may write into the user's folder.
inline constexpr std::uint64_t kMaxArtifactBytes = 4ull << 30;

struct DownloadLimits {
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that gets less than `min_bytes_per_second` on average over this long fails,
    // so a silent or trickling server cannot hold the command (and its thread) for ever.
    std::chrono::seconds idle_timeout{30};
    std::uint32_t min_bytes_per_second = 1024;
    // The whole transfer ends after `whole_transfer_base` plus the manifest's size at
    // `whole_transfer_rate` bytes a second.
    std::chrono::seconds whole_transfer_base{600};
    std::uint64_t whole_transfer_rate = 64 * 1024;
};

// The staged path with ".partial" appended ("pkg.zip" gives "pkg.zip.partial"): every
// staged name has a partial file of its own, and no staged name ends in ".partial".
std::filesystem::path partial_download_path(const std::filesystem::path& staged_path);

// The "downloadUrl" itself when it starts with "http://" or "https://" (lower case), else
// the server address without trailing "/" followed by it as it stands, no "/" inserted.
std::string artifact_download_address(std::string_view server_url, std::string_view download_url);

// One GET of the artifact (refused at once while another download of the same staged file
// runs in this process: "a download of <partial name> is already in progress"), its body written to the partial file as it arrives (never more
// than its "size", nor than the ceiling), the file's digest compared with "sha256" (a
// mismatch deletes it), then renamed to the staged path and the release's staged metadata
// written with the artifact's id. Returns the staged path. With an https server address,
// the artifact's address and every redirect must be https too.
Outcome<std::filesystem::path> download_artifact(std::string_view server_url, const std::filesystem::path& state_dir,
                                                 std::string_view release_id, const UpdateArtifactInfo& artifact,
                                                 const DownloadLimits& limits = {});

// The release's artifact, or when that fails its "fallbackFullArtifact" once (whose outcome
// is then the result); the fallback's own fallback is never tried.
Outcome<std::filesystem::path> download_release_artifact(std::string_view server_url,
                                                         const std::filesystem::path& state_dir,
                                                         std::string_view release_id,
                                                         const UpdateArtifactInfo& artifact,
                                                         const DownloadLimits& limits = {});

// The staged file's digest against the release's artifact, or against its fallback when the
// file is the fallback's, and the package signature answer of that artifact. A mismatch is
// a false answer, never a failure; only an unreadable file fails.
Outcome<VerifyUpdateResult> verify_staged_artifact(const UpdateArtifactInfo& artifact,
                                                   const std::filesystem::path& staged_path,
                                                   const ManifestEnvelope& envelope);

}  // namespace vantor::updater
