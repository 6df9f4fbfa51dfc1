/*
 * Carries out the updater's operations, from asking the server for releases to staging,
 * installing, rolling back and cancelling one. A check verifies the answer, then writes it to the
 * state folder as the cached manifest; download and verify later pick their release from that
 * cache, so a check must have succeeded before them. The other release operations work from the id
 * and what the state folder holds. State passes between calls through files there, and errors
 * travel back as the text of a failed Outcome.
 */
#include "updater/operations.hpp"

#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "platform/sha256.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "updater/environment.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/storage.hpp"
#include "updater/validation.hpp"

namespace vantor::updater {
namespace {

constexpr std::string_view not_configured =
    "update server is not configured; set VANTOR_UPDATE_SERVER_URL in the release configuration";
// 10,485,760 bytes, the limit given to the HTTP client for the body of a manifest answer.
constexpr std::size_t max_manifest_bytes = 10 * 1024 * 1024;

using CheckOutcome = Outcome<UpdateCheckResult>;
namespace fs = std::filesystem;

// What download and verify both start from: the release of the cached manifest, with its
// artifact.
struct SelectedRelease {
    fs::path state_dir;
    // Kept whole, because verify_update hands it on together with the artifact.
    ManifestEnvelope envelope;
    UpdateArtifactInfo artifact;
};

// The id is checked first, before the state folder is looked up or the cache is read. Each step
// needs the one before it, and the first failure is returned with its own text. A release without
// an artifact is a failure here, although a check may list one.
Outcome<SelectedRelease> select_release(std::string_view release_id) {
    using Result = Outcome<SelectedRelease>;
    if (auto refused = require_release_id(release_id)) return Result::failure(*refused);
    auto state_dir = updater_base_dir();
    if (!state_dir) return Result::failure(state_dir.error());
    auto envelope = read_cached_envelope(state_dir.value());
    if (!envelope) return Result::failure(envelope.error());
    auto release = selected_release(envelope.value(), release_id);
    if (!release) return Result::failure(release.error());
    if (!release.value().artifact) return Result::failure("selected release has no artifact");
    // The found release is a copy separate from the envelope, so moving its artifact out leaves
    // the envelope complete for the caller.
    UpdateArtifactInfo artifact = std::move(*release.value().artifact);
    return SelectedRelease{std::move(state_dir).value(), std::move(envelope).value(), std::move(artifact)};
}

// The state folder of an operation on a release that needs no manifest.
Outcome<fs::path> release_state_dir(std::string_view release_id) {
    // Checks the id before returning the folder, since the callers go on to use both for files of
    // that release.
    if (auto refused = require_release_id(release_id)) return Outcome<fs::path>::failure(*refused);
    return updater_base_dir();
}

// The development signature form proves only that the signer knew a shared key: said once
// per run, loudly, so a release build that relies on it does not go unnoticed.
void warn_of_development_signature() {
    static std::once_flag once;
    // call_once keeps it to one warning even when several checks run at the same time.
    std::call_once(once, [] {
        diagnostics::log_event(
            diagnostics::Level::warn, "vantor_gcs::updater",
            {{"message", "update manifest verified with the development HMAC key; use an ed25519 key in releases"},
             {"event", "updater.manifest.development_signature"}});
    });
}

constexpr std::string_view development_prefix = "dev-hmac-sha256:";

// What the server sees of this client: a stable id that names it without telling the
// server what it was derived from (the configuration folder's path holds the user's name).
std::string opaque_client_id(std::string_view client_id) {
    // An empty id stays empty; hashing it would give all clients without an id the same made-up
    // one.
    if (client_id.empty()) return {};
    std::string seed = "vantor-gcs update client\n";
    seed += client_id;
    // The same input gives the same id on every run, which keeps it stable without storing it. Of
    // the 64 hex digits 32 are kept, so the result is "vgcs-" and 128 bits of the hash, 37
    // characters in all.
    return "vgcs-" + platform::sha256_hex(seed).substr(0, 32);
}

// The newest "checkedAt" accepted per server and channel, so a replay is judged against what
// that same server said on that same channel, never against another one's clock.
constexpr std::size_t kReplayKeys = 16;

fs::path replay_times_path(const fs::path& state_dir) { return state_dir / "updater" / "manifest-times.json"; }

std::string replay_key(std::string_view server, std::string_view channel) {
    std::string key(server);
    key += ' ';
    key += channel;
    return key;
}

// A file that is missing, unreadable or no JSON object counts as holding no times, as on a first
// run. The last argument of parse turns off exceptions: bad text gives a discarded value, which is
// no object.
nlohmann::ordered_json read_replay_times(const fs::path& state_dir) {
    auto text = read_text_file(replay_times_path(state_dir));
    if (!text) return nlohmann::ordered_json::object();
    auto parsed = nlohmann::ordered_json::parse(text.value(), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
}

std::optional<std::string> write_replay_time(const fs::path& state_dir, const std::string& key,
                                             const std::string& checked_at) {
    // The old entry must go first, or the loop below would copy its earlier time over the new one.
    nlohmann::ordered_json times = read_replay_times(state_dir);
    times.erase(key);
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    kept[key] = checked_at;  // newest first, the oldest keys fall off
    // The new key already fills one place, so at most 15 earlier ones follow. This relies on
    // ordered_json keeping insertion order; a plain json object would sort by key and lose track
    // of which is oldest. Entries that are not strings are dropped and take no place.
    for (auto it = times.begin(); it != times.end() && kept.size() < kReplayKeys; ++it) {
        if (it.value().is_string()) kept[it.key()] = it.value();
    }
    return platform::write_file_atomically(replay_times_path(state_dir), kept.dump(2) + "\n");
}

}  // namespace

Outcome<std::string> update_server_url() {
    const auto configured = environment_text("VANTOR_UPDATE_SERVER_URL");
    if (!configured) return Outcome<std::string>::failure(std::string(not_configured));
    std::string_view url = text::trim_white_space(*configured);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.empty()) return Outcome<std::string>::failure(std::string(not_configured));
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return Outcome<std::string>::failure("update server URL must use http or https");
    }
    return std::string(url);
}

CheckOutcome check_for_updates(const UpdateCheckRequest& request) {
    return check_for_updates(request, std::chrono::system_clock::now());
}

// Taking the time as an argument lets a caller fix the clock that the age check uses. Nothing is
// written until the signature, the age and the replay check have passed, so a refused answer
// leaves the earlier cache in place.
CheckOutcome check_for_updates(const UpdateCheckRequest& request, std::chrono::system_clock::time_point now) {
    auto server = update_server_url();
    if (!server) return CheckOutcome::failure(server.error());
    const ManifestKeys keys = manifest_keys_from_environment();
    // Only the copy gets the opaque id; the caller's request stays as it was and is used below for
    // the channel and the mapping.
    UpdateCheckRequest sent = request;
    sent.client_id = opaque_client_id(request.client_id);
    const std::string url = build_update_check_url(server.value(), sent);

    HttpGetLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2500);
    limits.total_timeout = std::chrono::milliseconds(5000);
    limits.max_body_bytes = max_manifest_bytes;
    // An https server address limits the request to https, while a plain http address, such as a
    // local server, remains usable.
    limits.https_only = is_https(server.value());
    HttpGetResult answer = http_get(url, limits);
    if (answer.failure) {
        // A failure while the body was being read keeps its own text; the others get the prefix
        // that marks them as network failures.
        if (answer.failure->reading_body) return CheckOutcome::failure(answer.failure->text);
        return CheckOutcome::failure("network manifest check failed: " + answer.failure->text);
    }
    const std::string text = text::decode_utf8_lossy(answer.body);
    // Lets go of the raw body, which may be as large as the limit, before parsing builds the
    // records.
    answer.body = std::string();

    auto read = record::from_body<ManifestEnvelope>(text);
    if (!read) return CheckOutcome::failure(read.error().text());
    const ManifestEnvelope& envelope = read.value();
    // The signature is checked over the manifest written out again from the record, not over the
    // received text, so spacing and key order in the answer do not matter. This comes before any
    // field of the manifest is acted on.
    if (!verify_manifest_signature(manifest_bytes(envelope.manifest), envelope.signature, keys)) {
        return CheckOutcome::failure("manifest signature invalid");
    }
    if (auto too_old = check_manifest_age(envelope.manifest, now)) return CheckOutcome::failure(*too_old);
    // Reached only with a verified signature and an accepted age, so a forged prefix cannot
    // trigger the warning.
    if (envelope.signature.starts_with(development_prefix)) warn_of_development_signature();

    auto state_dir = updater_base_dir();
    if (!state_dir) return CheckOutcome::failure(state_dir.error());
    const std::string replay = replay_key(server.value(), request.channel);
    // The key must be known to exist before it is indexed, because operator[] on a const json
    // object does not insert a missing one. With no usable entry the replay check is skipped, as
    // for a server and channel not seen before.
    if (const auto times = read_replay_times(state_dir.value()); times.contains(replay) && times[replay].is_string()) {
        // The comparison reads nothing but `checked_at`, so an otherwise empty manifest can carry
        // the stored time. An equal time passes, and a repeated check with an unchanged answer
        // succeeds.
        ServerManifest seen;
        seen.checked_at = times[replay].get<std::string>();
        if (auto older = check_manifest_not_older(envelope.manifest, seen)) return CheckOutcome::failure(*older);
    }
    // The release list starts empty and is filled below with those that are newer.
    UpdateCheckResult result{envelope.manifest.state, envelope.manifest.checked_at, envelope.manifest.server_id,
                             envelope.manifest.reason, {}};
    result.releases.reserve(envelope.manifest.releases.size());
    for (const ServerReleaseInfo& release : envelope.manifest.releases) {
        UpdateReleaseInfo mapped = map_release(request, release);
        // A release that is no update for this client is left out, with its reason; the
        // others still are offered.
        if (auto refused = check_release_is_newer(mapped)) {
            diagnostics::log_event(diagnostics::Level::warn, "vantor_gcs::updater",
                                   {{"message", *refused},
                                    {"event", "updater.release.not_newer"},
                                    {"release_id", mapped.release_id}});
            continue;
        }
        result.releases.push_back(std::move(mapped));
    }
    if (auto staging = create_updater_staging_dir(state_dir.value()); !staging) {
        return CheckOutcome::failure(staging.error());
    }
    // The whole envelope is stored, including releases left out of the result, because the
    // signature covers the complete manifest. A failed write fails the check, since download and
    // verify would not find what the caller was offered.
    if (auto failure = write_json(updater_cache_path(state_dir.value()), envelope)) {
        return CheckOutcome::failure(*failure);
    }
    // Comes last, so a check that fails earlier does not move the recorded time forward.
    if (auto failure = write_replay_time(state_dir.value(), replay, envelope.manifest.checked_at)) {
        return CheckOutcome::failure(*failure);
    }

    return result;
}

// The artifact description comes from the cached manifest, while the server address is read from
// the environment again at this call. The release must be found before the address is looked up,
// so an unknown id is reported first.
Outcome<DownloadUpdateResult> download_update(std::string_view release_id, const DownloadLimits& limits) {
    using Result = Outcome<DownloadUpdateResult>;
    auto selected = select_release(release_id);
    if (!selected) return Result::failure(selected.error());
    auto server = update_server_url();
    if (!server) return Result::failure(server.error());
    auto staged = download_release_artifact(server.value(), selected.value().state_dir, release_id,
                                            selected.value().artifact, limits);
    if (!staged) return Result::failure(staged.error());
    return DownloadUpdateResult{display_path(staged.value())};
}

// Brings together two records: the staged path kept for this id in the state folder, and the
// artifact description from the cached manifest. A download that left such a path must have come
// before.
Outcome<VerifyUpdateResult> verify_update(std::string_view release_id) {
    auto selected = select_release(release_id);
    if (!selected) return Outcome<VerifyUpdateResult>::failure(selected.error());
    auto staged = read_staged_artifact_path(selected.value().state_dir, release_id);
    if (!staged) return Outcome<VerifyUpdateResult>::failure(staged.error());
    return verify_staged_artifact(selected.value().artifact, fs::path(staged.value()), selected.value().envelope);
}

// Needs a staged path recorded earlier but reads no manifest. The metadata is written before the
// install plan, so no new plan is written when the metadata fails; if the plan fails, the metadata
// stays.
Outcome<DownloadUpdateResult> stage_update(std::string_view release_id) {
    using Result = Outcome<DownloadUpdateResult>;
    auto state_dir = release_state_dir(release_id);
    if (!state_dir) return Result::failure(state_dir.error());
    auto staged = read_staged_artifact_path(state_dir.value(), release_id);
    if (!staged) return Result::failure(staged.error());
    const fs::path staged_path(staged.value());
    if (auto metadata = write_staged_metadata(state_dir.value(), release_id, staged_path); !metadata) {
        return Result::failure(metadata.error());
    }
    if (auto plan = write_install_plan(state_dir.value(), release_id, staged_path, true); !plan) {
        return Result::failure(plan.error());
    }
    return DownloadUpdateResult{display_path(staged_path)};
}

// Writes the plan with the same arguments as stage_update, but no metadata. True in the result
// means that the plan was written.
Outcome<InstallUpdateResult> install_update(std::string_view release_id) {
    using Result = Outcome<InstallUpdateResult>;
    auto state_dir = release_state_dir(release_id);
    if (!state_dir) return Result::failure(state_dir.error());
    auto staged = read_staged_artifact_path(state_dir.value(), release_id);
    if (!staged) return Result::failure(staged.error());
    if (auto plan = write_install_plan(state_dir.value(), release_id, fs::path(staged.value()), true); !plan) {
        return Result::failure(plan.error());
    }
    return InstallUpdateResult{true};
}

// Writes a marker with a fixed reason and returns its path; neither the cached manifest nor a
// staged path is consulted.
Outcome<RollbackUpdateResult> rollback_update(std::string_view release_id) {
    using Result = Outcome<RollbackUpdateResult>;
    auto state_dir = release_state_dir(release_id);
    if (!state_dir) return Result::failure(state_dir.error());
    auto marker = write_rollback_marker(state_dir.value(), release_id, "operator requested rollback");
    if (!marker) return Result::failure(marker.error());
    return RollbackUpdateResult{display_path(marker.value())};
}

// Works like rollback_update, through a marker of its own kind that takes no reason.
Outcome<RepairUpdateResult> repair_update(std::string_view release_id) {
    using Result = Outcome<RepairUpdateResult>;
    auto state_dir = release_state_dir(release_id);
    if (!state_dir) return Result::failure(state_dir.error());
    auto marker = write_repair_marker(state_dir.value(), release_id);
    if (!marker) return Result::failure(marker.error());
    return RepairUpdateResult{display_path(marker.value())};
}

// The value from remove_install_plan is passed on as a success, apart from the failure text used
// when the removal itself fails.
Outcome<CancelBeforeFlashResult> cancel_before_flash(std::string_view release_id) {
    using Result = Outcome<CancelBeforeFlashResult>;
    auto state_dir = release_state_dir(release_id);
    if (!state_dir) return Result::failure(state_dir.error());
    auto removed = remove_install_plan(state_dir.value(), release_id);
    if (!removed) return Result::failure(removed.error());
    return CancelBeforeFlashResult{removed.value()};
}

// Gives the plan folder's path and copies no files. Without a state folder the path is absent, as
// this result has no place for an error text.
ExportUpdateLogsResult export_update_logs() {
    auto state_dir = updater_base_dir();
    if (!state_dir) return ExportUpdateLogsResult{std::nullopt};
    return ExportUpdateLogsResult{display_path(updater_plan_dir(state_dir.value()))};
}

}  // namespace vantor::updater
