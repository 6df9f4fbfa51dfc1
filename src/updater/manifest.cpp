/*
 * Turns an update request into the address of the check, and the manifest that answers it into
 * release records for this client. The functions keep no state between calls; keys come from the
 * environment and the cached envelope from the state folder. A server's release first goes through
 * map_release, which settles the version it would replace, and only then can
 * check_release_is_newer compare the two.
 */
#include "updater/manifest.hpp"

#include "updater/environment.hpp"
#include "updater/storage.hpp"
#include "updater/version.hpp"

namespace vantor::updater {

ManifestKeys manifest_keys_from_environment() {
    // The values go in by position and have the same type, so a swap of the two keys would still
    // compile.
    return {environment_text("VANTOR_UPDATER_MANIFEST_SIGNING_KEY"),
            environment_text("VANTOR_UPDATER_MANIFEST_PUBLIC_KEY")};
}

// The text is written afresh from the struct, not kept from what was received, so a change to how
// the struct is written changes these bytes.
std::string manifest_bytes(const ServerManifest& manifest) { return record::to_text(manifest); }

// Works on bytes, not characters: a comma (0x2C) becomes "%2C", and a two-byte UTF-8 letter
// becomes two escapes. A '%' is escaped as well, so a value must be encoded only once.
std::string percent_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Where char is signed, a byte above 0x7F would be negative and index outside the hex
        // table.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string build_update_check_url(std::string_view server_url, const UpdateCheckRequest& request) {
    std::vector<UpdateComponentState> devices = request.selected_devices;
    if (devices.empty()) {
        // With no device selected the application itself is sent as the one component, at its own
        // version.
        devices.push_back({"gcs-desktop", "gcs-desktop", request.app_version, std::nullopt, std::nullopt, {}});
    }
    std::string flags;
    for (std::size_t i = 0; i < request.capability_flags.size(); ++i) {
        if (i != 0) flags += ',';
        flags += request.capability_flags[i];
    }
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    std::string url(server_url);
    url += "/api/v1/updates/check?";
    const std::pair<std::string_view, std::string> parameters[] = {
        {"appVersion", request.app_version}, {"platform", request.platform},
        {"arch", request.arch},              {"channel", request.channel},
        {"clientId", request.client_id},     {"fleetId", request.fleet_id},
        {"selectedDevices", record::to_text(devices)}, {"capabilityFlags", flags},
    };
    bool first = true;
    for (const auto& [name, value] : parameters) {
        if (!first) url += '&';
        first = false;
        url += name;
        url += '=';
        // Only values are encoded, as the names are plain literals. An empty value still sends its
        // name, as in "fleetId=".
        url += percent_encode(value);
    }
    return url;
}

// A file that cannot be read and one that does not parse both end as a failure, each with its own
// text.
Outcome<ManifestEnvelope> read_cached_envelope(const std::filesystem::path& state_dir) {
    auto text = read_text_file(updater_cache_path(state_dir));
    if (!text) return Outcome<ManifestEnvelope>::failure(text.error());
    auto envelope = record::from_body<ManifestEnvelope>(text.value());
    if (!envelope) return Outcome<ManifestEnvelope>::failure(envelope.error().text());
    return std::move(envelope).value();
}

Outcome<ServerReleaseInfo> selected_release(const ManifestEnvelope& envelope, std::string_view release_id) {
    for (const ServerReleaseInfo& release : envelope.manifest.releases) {
        // The id must match exactly, and the first match wins if an id occurs twice.
        if (release.release_id == release_id) return release;
    }
    std::string text = "release ";
    text += release_id;
    text += " not found in cached manifest";
    return Outcome<ServerReleaseInfo>::failure(std::move(text));
}

// An empty answer means the release is newer; otherwise the text is the reason it is not offered.
// 1.2.3 against 1.2.3 compares as equal and is "not newer", while "latest" gives no order at all
// and "cannot be compared".
std::optional<std::string> check_release_is_newer(const UpdateReleaseInfo& release) {
    const auto order = compare_versions(release.target_version, release.current_version);
    if (order && *order > 0) return std::nullopt;
    std::string text = "release " + release.release_id + " targetVersion " + release.target_version;
    text += order ? " is not newer than currentVersion " : " cannot be compared with currentVersion ";
    text += release.current_version;
    return text;
}

// The current version is that of the first selected device with the release's target and
// component, else the application's. With the application at 1.2.3 and a matching device at 1.1.0,
// a release 1.2.0 is an update for that device.
UpdateReleaseInfo map_release(const UpdateCheckRequest& request, const ServerReleaseInfo& release) {
    std::string current_version = request.app_version;
    for (const UpdateComponentState& device : request.selected_devices) {
        if (device.target == release.target && device.component == release.component) {
            current_version = device.version;
            break;
        }
    }
    // Filled by position: the current version comes before the release's own, and swapping these
    // two strings would compile but reverse the newer check.
    return UpdateReleaseInfo{release.release_id,
                             release.target,
                             release.component,
                             std::move(current_version),
                             release.version,
                             release.channel,
                             release.severity,
                             release.notes,
                             release.rollout_reason,
                             release.compatibility.status,
                             release.compatibility.reason,
                             release.artifact,
                             release.prechecks,
                             release.rollback_release_id};
}

}  // namespace vantor::updater

// These stand at global scope, so the types are named in full.
VANTOR_RECORD_INSTANTIATE_READERS(vantor::updater::ManifestEnvelope);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::updater::ServerManifest);
VANTOR_RECORD_INSTANTIATE_PRETTY_WRITER(vantor::updater::ManifestEnvelope);
