/*
 * Implements the checks around an update package: whether a release id was given, the digest of a
 * file, the signature answer and the mapping of error texts to codes. The functions keep no state
 * between calls. File hashing, signature checking and key lookup are delegated, and their outcomes
 * are turned into the updater's own results.
 */
#include "updater/validation.hpp"

#include "platform/errno_text.hpp"
#include "platform/sha256.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/white_space.hpp"

namespace vantor::updater {
namespace {
using vantor::platform::errno_text;
}  // namespace

// The result is the error text, so an empty optional means the id is accepted.
std::optional<std::string> require_release_id(std::string_view release_id) {
    if (text::is_blank(release_id)) return "release id is required";
    return std::nullopt;
}

Outcome<std::string> sha256_file(const std::filesystem::path& path) {
    const auto file = platform::sha256_of_file(path);
    // The system error comes first, so its text wins when both conditions hold. The digest is used
    // only after both tests have passed.
    if (file.error != 0) return Outcome<std::string>::failure(errno_text(file.error));
    if (!file.started) return Outcome<std::string>::failure("could not start a SHA-256 digest");
    return text::lower_hex(file.digest);
}

bool verify_package_signature(std::string_view artifact_signature, const ManifestEnvelope& envelope) {
    if (text::is_blank(artifact_signature)) return false;
    // The manifest is serialized again for this check, so the answer depends on manifest_bytes
    // giving the same bytes that were signed. The keys are fetched on each call.
    return verify_manifest_signature(manifest_bytes(envelope.manifest), envelope.signature,
                                     manifest_keys_from_environment());
}

std::string_view updater_error_code(std::string_view error_text) {
    const std::string lower = vantor::text::ascii_lower(error_text);
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The order of the tests decides texts with several words: "Network CHECKSUM" contains words
    // of the first two groups and becomes update_checksum_failed. The search is for substrings, so
    // rewording an error message elsewhere can change its code.
    if (has("checksum") || has("sha256")) return "update_checksum_failed";
    if (has("network") || has("timeout") || has("transport")) return "update_transport_failed";
    if (has("signature")) return "update_signature_failed";
    return "update_failed";
}

}  // namespace vantor::updater
