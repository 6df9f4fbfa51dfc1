#include "updater/operations.hpp"

#include <string_view>

#include "text/utf8.hpp"
#include "updater/environment.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"
#include "updater/storage.hpp"

namespace vantor::updater {
namespace {

constexpr std::string_view not_configured =
    "update server is not configured; set VANTOR_UPDATE_SERVER_URL in the release configuration";
constexpr std::size_t max_manifest_bytes = 10 * 1024 * 1024;

using CheckOutcome = Outcome<UpdateCheckResult>;

}  // namespace

Outcome<std::string> update_server_url() {
    const auto configured = environment_text("VANTOR_UPDATE_SERVER_URL");
    if (!configured) return Outcome<std::string>::failure(std::string(not_configured));
    std::string_view url = *configured;
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = url.find_first_not_of(blanks);
    url = first == std::string_view::npos ? std::string_view{} : url.substr(first, url.find_last_not_of(blanks) - first + 1);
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

CheckOutcome check_for_updates(const UpdateCheckRequest& request, std::chrono::system_clock::time_point now) {
    auto server = update_server_url();
    if (!server) return CheckOutcome::failure(server.error());
    const ManifestKeys keys = manifest_keys_from_environment();
    const std::string url = build_update_check_url(server.value(), request);

    HttpGetResult answer = http_get(url, {std::chrono::milliseconds(2500), std::chrono::milliseconds(5000),
                                          max_manifest_bytes});
    if (answer.failure) {
        if (answer.failure->reading_body) return CheckOutcome::failure(answer.failure->text);
        return CheckOutcome::failure("network manifest check failed: " + answer.failure->text);
    }
    const std::string text = text::decode_utf8_lossy(answer.body);
    answer.body = std::string();

    auto read = record::from_body<ManifestEnvelope>(text);
    if (!read) return CheckOutcome::failure(read.error().text());
    const ManifestEnvelope& envelope = read.value();
    if (!verify_manifest_signature(manifest_bytes(envelope.manifest), envelope.signature, keys)) {
        return CheckOutcome::failure("manifest signature invalid");
    }
    if (auto too_old = check_manifest_age(envelope.manifest, now)) return CheckOutcome::failure(*too_old);

    auto state_dir = updater_base_dir();
    if (!state_dir) return CheckOutcome::failure(state_dir.error());
    if (auto staging = create_updater_staging_dir(state_dir.value()); !staging) {
        return CheckOutcome::failure(staging.error());
    }
    if (auto failure = write_json(updater_cache_path(state_dir.value()), envelope)) {
        return CheckOutcome::failure(*failure);
    }

    UpdateCheckResult result{envelope.manifest.state, envelope.manifest.checked_at, envelope.manifest.server_id,
                             envelope.manifest.reason, {}};
    result.releases.reserve(envelope.manifest.releases.size());
    for (const ServerReleaseInfo& release : envelope.manifest.releases) {
        result.releases.push_back(map_release(request, release));
    }
    return result;
}

}  // namespace vantor::updater
