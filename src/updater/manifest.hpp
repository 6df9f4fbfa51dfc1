#pragma once

// The update server's signed answer, the check address and its query, the signature
// rules, the manifest's age check and the cache reader.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"
#include "updater/outcome.hpp"
#include "updater/types.hpp"

namespace vantor::updater {

struct ServerCompatibilityInfo {
    std::string status;
    std::string reason;
    bool operator==(const ServerCompatibilityInfo&) const = default;
};

struct ServerReleaseInfo {
    std::string release_id;
    std::string target;
    std::string component;
    std::string version;
    std::string channel;
    std::string severity;
    std::string notes;
    std::string rollout_reason;
    ServerCompatibilityInfo compatibility;
    std::optional<UpdateArtifactInfo> artifact;
    std::vector<std::string> prechecks;
    std::optional<std::string> rollback_release_id;
    bool operator==(const ServerReleaseInfo&) const = default;
};

struct ServerManifest {
    std::optional<std::uint32_t> manifest_version;
    std::string state;
    std::string checked_at;
    std::string server_id;
    std::optional<std::string> reason;
    std::vector<ServerReleaseInfo> releases;
    bool operator==(const ServerManifest&) const = default;
};

// The answer to a check, and the content of the manifest cache.
struct ManifestEnvelope {
    ServerManifest manifest;
    std::string signature;  // its prefix names the algorithm
    std::optional<std::string> signature_algorithm;  // informative only
    bool operator==(const ManifestEnvelope&) const = default;
};

constexpr auto describe(record::type_tag<ServerCompatibilityInfo>) {
    using R = ServerCompatibilityInfo;
    return record::record<R>("ServerCompatibilityInfo", record::field("status", &R::status),
                             record::field("reason", &R::reason));
}

constexpr auto describe(record::type_tag<ServerReleaseInfo>) {
    using R = ServerReleaseInfo;
    using record::field;
    return record::record<R>(
        "ServerReleaseInfo", field("releaseId", &R::release_id), field("target", &R::target),
        field("component", &R::component), field("version", &R::version), field("channel", &R::channel),
        field("severity", &R::severity), field("notes", &R::notes), field("rolloutReason", &R::rollout_reason),
        field("compatibility", &R::compatibility), field("artifact", &R::artifact),
        field("prechecks", &R::prechecks), field("rollbackReleaseId", &R::rollback_release_id));
}

constexpr auto describe(record::type_tag<ServerManifest>) {
    using R = ServerManifest;
    using record::field;
    return record::record<R>("ServerManifest", field("manifestVersion", &R::manifest_version),
                             field("state", &R::state), field("checkedAt", &R::checked_at),
                             field("serverId", &R::server_id), field("reason", &R::reason),
                             field("releases", &R::releases));
}

constexpr auto describe(record::type_tag<ManifestEnvelope>) {
    using R = ManifestEnvelope;
    using record::field;
    return record::record<R>("ManifestEnvelope", field("manifest", &R::manifest),
                             field("signature", &R::signature),
                             field("signatureAlgorithm", &R::signature_algorithm));
}

// The keys that verify a manifest, as the environment gives them at the time of the check.
struct ManifestKeys {
    std::optional<std::string> signing_key;  // VANTOR_UPDATER_MANIFEST_SIGNING_KEY (HMAC)
    std::optional<std::string> public_key;   // VANTOR_UPDATER_MANIFEST_PUBLIC_KEY (Ed25519)
};
ManifestKeys manifest_keys_from_environment();

// The bytes a signature covers: the compact form of the manifest as read (keys in their
// fixed order, unknown keys gone, absent optional fields as null).
std::string manifest_bytes(const ServerManifest& manifest);

// Unreserved ASCII stays; every other byte becomes "%XX" with upper-case digits.
std::string percent_encode(std::string_view value);

// The server address followed by "/api/v1/updates/check?" and the eight parameters.
std::string build_update_check_url(std::string_view server_url, const UpdateCheckRequest& request);

// "dev-hmac-sha256:" + base64url(HMAC-SHA256) or "ed25519:" + base64url(signature), both
// without padding. Every doubt is "not verified"; nothing here fails.
bool verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature,
                               const ManifestKeys& keys);

// Refuses a signed manifest whose "checkedAt" is no RFC 3339 time, is older than a day or
// lies more than five minutes ahead of `now`, so an old signed answer cannot be replayed.
std::optional<std::string> check_manifest_age(const ServerManifest& manifest,
                                              std::chrono::system_clock::time_point now);

// Refuses a manifest checked before the cached one: within the "checkedAt" window an older
// signed answer could otherwise replace a newer one.
std::optional<std::string> check_manifest_not_older(const ServerManifest& fresh, const ServerManifest& cached);

// Refuses a release whose "targetVersion" is not newer than its "currentVersion" (or either
// cannot be compared), so a check never offers a downgrade or a reinstall.
std::optional<std::string> check_release_is_newer(const UpdateReleaseInfo& release);

// The cached envelope of the state folder; the signature was checked before it was written.
Outcome<ManifestEnvelope> read_cached_envelope(const std::filesystem::path& state_dir);

// The first release with exactly this id.
Outcome<ServerReleaseInfo> selected_release(const ManifestEnvelope& envelope, std::string_view release_id);

UpdateReleaseInfo map_release(const UpdateCheckRequest& request, const ServerReleaseInfo& release);

}  // namespace vantor::updater

VANTOR_RECORD_EXTERN_READERS(vantor::updater::ManifestEnvelope);
VANTOR_RECORD_EXTERN_WRITERS(vantor::updater::ServerManifest);
VANTOR_RECORD_EXTERN_PRETTY_WRITER(vantor::updater::ManifestEnvelope);
