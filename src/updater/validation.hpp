#pragma once

// The updater's checks: the release id a command names, a file's SHA-256 digest, the
// package signature answer and the stable code of an error text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/outcome.hpp"

namespace vantor::updater {

// "release id is required" when the id is empty or white space only (Unicode white space,
// at both ends). The id is then used as given, blanks included.
std::optional<std::string> require_release_id(std::string_view release_id);

// SHA-256 of the file's bytes, read in blocks of 8,192 bytes, as 64 lower-case hexadecimal
// digits; the system's text when the file cannot be opened or read.
Outcome<std::string> sha256_file(const std::filesystem::path& path);

// True only when the artifact's signature text is not blank and the cached envelope's
// signature still verifies over its manifest under the keys the environment gives now.
// The manifest binds the artifact's digest to its release, so with a matching digest a true
// answer ties the staged bytes to a verified manifest.
bool verify_package_signature(std::string_view artifact_signature, const ManifestEnvelope& envelope);

// "update_checksum_failed", "update_transport_failed", "update_signature_failed" or
// "update_failed", by words in the lower-cased text, in that order.
std::string_view updater_error_code(std::string_view error_text);

}  // namespace vantor::updater
