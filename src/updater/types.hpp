/*
 * Holds the updater's data types and, for each of them, a describe overload that pairs JSON key
 * texts with member pointers. The record templates use those descriptions to turn JSON into the
 * structs and back, so a struct and its describe must change together. A check starts from
 * UpdateCheckRequest, which nests UpdateComponentState, and ends in UpdateCheckResult, which nests
 * releases, their artifact and its chunks. The remaining commands have small result structs of
 * their own. The types hold plain data with value equality and check nothing about their texts.
 */
#pragma once

// The updater's records as the console sees them: the check request, the artifacts of a
// release, the check's result and the results of the other update commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/boxed.hpp"
#include "record/exact_value.hpp"
#include "record/record.hpp"

namespace vantor::updater {

// "desktop": the runtime mode of a request that names none.
std::string default_runtime_mode();

// State of one component on one target. The two optional members can be missing from the input or
// null; both cases read as an empty optional and are written back as null.
struct UpdateComponentState {
    std::string target;
    std::string component;
    std::string version;
    std::optional<std::string> board_model;
    std::optional<std::string> bootloader_version;
    std::vector<std::string> capabilities;

    // Compares member by member. Lists are compared in order, so capabilities {"a","b"} and
    // {"b","a"} make two states unequal.
    bool operator==(const UpdateComponentState&) const = default;
};

// Read from the console's argument of the check. "runtimeMode" is kept but never sent.
struct UpdateCheckRequest {
    std::string app_version;
    std::string platform;
    std::string arch;
    // A request built in code gets the same default as one read from JSON, because describe calls
    // the same function for a missing key. Change the default there, not in one of the two places.
    std::string runtime_mode = default_runtime_mode();
    std::string channel;
    std::string client_id;
    std::string fleet_id;
    std::vector<UpdateComponentState> selected_devices;
    std::vector<std::string> capability_flags;

    bool operator==(const UpdateCheckRequest&) const = default;
};

// One piece of an artifact, given by offset and size with a digest of its own. Nothing here
// ensures that chunks are sorted, adjacent or within the artifact's size, so code that uses them
// has to check that itself.
struct UpdateArtifactChunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> url;

    bool operator==(const UpdateArtifactChunk&) const = default;
};

// One downloadable package. Fields the desktop does not act on are carried to the console
// as read; "installPlan" and "rollbackPlan" keep any JSON value exactly.
struct UpdateArtifactInfo {
    std::string id;
    std::string file_name;
    // Unsigned 64-bit, so sizes from 4 GiB (4,294,967,296 bytes) upwards still fit.
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string signature;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
    std::optional<std::string> download_url;
    std::optional<std::string> expires_at;
    std::string package_type;
    std::optional<std::string> base_version;
    std::optional<std::string> base_sha256;
    std::optional<std::string> target_sha256;
    std::string patch_algorithm;
    std::vector<UpdateArtifactChunk> chunks;
    // An artifact can hold another artifact. The type is still incomplete at this line, so a plain
    // std::optional of it would not compile; the box provides the indirection. Test that it holds
    // a value before dereferencing it.
    record::Boxed<UpdateArtifactInfo> fallback_full_artifact;
    std::string min_updater_version;
    // An ExactValue rather than a parsed structure: numbers beyond 64 bits and the order of object
    // keys have to survive reading and writing unchanged.
    record::ExactValue install_plan;
    record::ExactValue rollback_plan;

    bool operator==(const UpdateArtifactInfo&) const = default;
};

// A release as the console gets it. It is flat: compatibility is given by two texts,
// compatibility_status and compatibility_reason, not by a nested object as in the server's
// manifest.
struct UpdateReleaseInfo {
    std::string release_id;
    std::string target;
    std::string component;
    std::string current_version;
    std::string target_version;
    std::string channel;
    std::string severity;
    std::string notes;
    std::string rollout_reason;
    std::string compatibility_status;
    std::string compatibility_reason;
    // Empty when the release comes without a package, so test it before reading download or digest
    // fields.
    std::optional<UpdateArtifactInfo> artifact;
    std::vector<std::string> prechecks;
    std::optional<std::string> rollback_release_id;

    bool operator==(const UpdateReleaseInfo&) const = default;
};

// The answer to a check. The state and checked_at are plain texts here, so this type accepts any
// wording for them; an empty releases list is a valid value.
struct UpdateCheckResult {
    std::string state;
    std::string checked_at;
    std::string server_id;
    std::optional<std::string> reason;
    std::vector<UpdateReleaseInfo> releases;

    bool operator==(const UpdateCheckResult&) const = default;
};

// Results of the other update commands. Paths are the system's path as text.
struct DownloadUpdateResult {
    std::string staging_path;
    bool operator==(const DownloadUpdateResult&) const = default;
};
struct VerifyUpdateResult {
    // Both flags start false, so a result that nobody filled in reports no successful
    // verification.
    bool checksum_verified = false;
    bool signature_verified = false;
    bool operator==(const VerifyUpdateResult&) const = default;
};
struct InstallUpdateResult {
    bool restart_required = false;
    bool operator==(const InstallUpdateResult&) const = default;
};
struct CancelBeforeFlashResult {
    bool cancelled = false;
    bool operator==(const CancelBeforeFlashResult&) const = default;
};
struct ExportUpdateLogsResult {
    // An empty optional stands for having no path to report, which differs from an empty path
    // text.
    std::optional<std::string> path;
    bool operator==(const ExportUpdateLogsResult&) const = default;
};
struct RollbackUpdateResult {
    std::string rollback_marker_path;
    bool operator==(const RollbackUpdateResult&) const = default;
};
struct RepairUpdateResult {
    std::string repair_marker_path;
    bool operator==(const RepairUpdateResult&) const = default;
};

// This overload is found through argument-dependent lookup: type_tag<UpdateComponentState> brings
// in the namespace of its template argument. It must therefore stay in vantor::updater, next to
// the type. Its return type is deduced, so the body has to stay in the header as well.
constexpr auto describe(record::type_tag<UpdateComponentState>) {
    using R = UpdateComponentState;
    using record::field;
    // The default is a lambda without captures, which keeps the description usable in constant
    // expressions; the vector itself is created when the lambda is called.
    constexpr auto no_texts = [] { return std::vector<std::string>{}; };
    // The order of the fields here is the order in which they are written: target, component,
    // version, boardModel, bootloaderVersion, capabilities. Moving a field changes the JSON text
    // even though the values stay the same.
    return record::record<R>("UpdateComponentState", field("target", &R::target),
                             field("component", &R::component), field("version", &R::version),
                             field("boardModel", &R::board_model),
                             field("bootloaderVersion", &R::bootloader_version),
                             field("capabilities", &R::capabilities).or_default(no_texts));
}

constexpr auto describe(record::type_tag<UpdateCheckRequest>) {
    using R = UpdateCheckRequest;
    using record::field;
    constexpr auto no_texts = [] { return std::vector<std::string>{}; };
    constexpr auto no_devices = [] { return std::vector<UpdateComponentState>{}; };
    // The three fields with or_default may be left out: a request without them reads as mode
    // "desktop" with two empty lists. The other fields have no default, and a null for one of
    // these texts is refused with a type error.
    return record::record<R>(
        "UpdateCheckRequest", field("appVersion", &R::app_version), field("platform", &R::platform),
        field("arch", &R::arch), field("runtimeMode", &R::runtime_mode).or_default([] { return default_runtime_mode(); }),
        field("channel", &R::channel), field("clientId", &R::client_id), field("fleetId", &R::fleet_id),
        field("selectedDevices", &R::selected_devices).or_default(no_devices),
        field("capabilityFlags", &R::capability_flags).or_default(no_texts));
}

constexpr auto describe(record::type_tag<UpdateArtifactChunk>) {
    using R = UpdateArtifactChunk;
    using record::field;
    return record::record<R>("UpdateArtifactChunk", field("offset", &R::offset), field("size", &R::size),
                             field("sha256", &R::sha256), field("url", &R::url));
}

constexpr auto describe(record::type_tag<UpdateArtifactInfo>) {
    using R = UpdateArtifactInfo;
    using record::field;
    // The key texts are independent of the member names, so renaming file_name in C++ leaves
    // "fileName" in the JSON as it is. A new member must be added here too, otherwise it takes
    // part in equality but is neither read nor written.
    return record::record<R>(
        "UpdateArtifactInfo", field("id", &R::id), field("fileName", &R::file_name), field("size", &R::size),
        field("sha256", &R::sha256), field("signature", &R::signature), field("platform", &R::platform),
        field("arch", &R::arch), field("downloadUrl", &R::download_url), field("expiresAt", &R::expires_at),
        field("packageType", &R::package_type), field("baseVersion", &R::base_version),
        field("baseSha256", &R::base_sha256), field("targetSha256", &R::target_sha256),
        field("patchAlgorithm", &R::patch_algorithm), field("chunks", &R::chunks),
        field("fallbackFullArtifact", &R::fallback_full_artifact),
        field("minUpdaterVersion", &R::min_updater_version), field("installPlan", &R::install_plan),
        field("rollbackPlan", &R::rollback_plan));
}

constexpr auto describe(record::type_tag<UpdateReleaseInfo>) {
    using R = UpdateReleaseInfo;
    using record::field;
    // No field has an or_default here, unlike the lists of the check request. The optional members
    // artifact and rollbackReleaseId can be empty.
    return record::record<R>(
        "UpdateReleaseInfo", field("releaseId", &R::release_id), field("target", &R::target),
        field("component", &R::component), field("currentVersion", &R::current_version),
        field("targetVersion", &R::target_version), field("channel", &R::channel),
        field("severity", &R::severity), field("notes", &R::notes), field("rolloutReason", &R::rollout_reason),
        field("compatibilityStatus", &R::compatibility_status),
        field("compatibilityReason", &R::compatibility_reason), field("artifact", &R::artifact),
        field("prechecks", &R::prechecks), field("rollbackReleaseId", &R::rollback_release_id));
}

constexpr auto describe(record::type_tag<UpdateCheckResult>) {
    using R = UpdateCheckResult;
    using record::field;
    return record::record<R>("UpdateCheckResult", field("state", &R::state), field("checkedAt", &R::checked_at),
                             field("serverId", &R::server_id), field("reason", &R::reason),
                             field("releases", &R::releases));
}

constexpr auto describe(record::type_tag<DownloadUpdateResult>) {
    // Command results follow the same pattern as the larger records: snake_case members, camelCase
    // keys. staging_path goes out as "stagingPath".
    return record::record<DownloadUpdateResult>(
        "DownloadUpdateResult", record::field("stagingPath", &DownloadUpdateResult::staging_path));
}
constexpr auto describe(record::type_tag<VerifyUpdateResult>) {
    using R = VerifyUpdateResult;
    return record::record<R>("VerifyUpdateResult", record::field("checksumVerified", &R::checksum_verified),
                             record::field("signatureVerified", &R::signature_verified));
}
constexpr auto describe(record::type_tag<InstallUpdateResult>) {
    return record::record<InstallUpdateResult>(
        "InstallUpdateResult", record::field("restartRequired", &InstallUpdateResult::restart_required));
}
constexpr auto describe(record::type_tag<CancelBeforeFlashResult>) {
    return record::record<CancelBeforeFlashResult>(
        "CancelBeforeFlashResult", record::field("cancelled", &CancelBeforeFlashResult::cancelled));
}
constexpr auto describe(record::type_tag<ExportUpdateLogsResult>) {
    return record::record<ExportUpdateLogsResult>("ExportUpdateLogsResult",
                                                  record::field("path", &ExportUpdateLogsResult::path));
}
constexpr auto describe(record::type_tag<RollbackUpdateResult>) {
    return record::record<RollbackUpdateResult>(
        "RollbackUpdateResult", record::field("rollbackMarkerPath", &RollbackUpdateResult::rollback_marker_path));
}
constexpr auto describe(record::type_tag<RepairUpdateResult>) {
    return record::record<RepairUpdateResult>(
        "RepairUpdateResult", record::field("repairMarkerPath", &RepairUpdateResult::repair_marker_path));
}

}  // namespace vantor::updater

// These lines stand at global scope, outside the namespace block above, so the types are spelled
// with their full names. The request is listed for both directions.
VANTOR_RECORD_EXTERN_READERS(vantor::updater::UpdateCheckRequest);
VANTOR_RECORD_EXTERN_WRITERS(vantor::updater::UpdateCheckRequest);
// For the result, this header lists the writing direction alone.
VANTOR_RECORD_EXTERN_WRITERS(vantor::updater::UpdateCheckResult);
