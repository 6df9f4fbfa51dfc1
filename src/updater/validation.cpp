#include "updater/validation.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/errno_text.hpp"
#include "text/ascii.hpp"
#include "text/white_space.hpp"

namespace vantor::updater {
namespace {
using vantor::platform::errno_text;
}  // namespace

std::optional<std::string> require_release_id(std::string_view release_id) {
    if (text::is_blank(release_id)) return "release id is required";
    return std::nullopt;
}

Outcome<std::string> sha256_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome<std::string>::failure(errno_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return Outcome<std::string>::failure("could not start a SHA-256 digest");
    }
    std::array<unsigned char, 8192> block;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;  // a signal, not a failed read
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Outcome<std::string>::failure(errno_text(error));
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digest_size);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest_size);
    for (unsigned int i = 0; i < digest_size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

bool verify_package_signature(std::string_view artifact_signature, const ManifestEnvelope& envelope) {
    if (text::is_blank(artifact_signature)) return false;
    return verify_manifest_signature(manifest_bytes(envelope.manifest), envelope.signature,
                                     manifest_keys_from_environment());
}

std::string_view updater_error_code(std::string_view error_text) {
    const std::string lower = vantor::text::ascii_lower(error_text);
    const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("checksum") || has("sha256")) return "update_checksum_failed";
    if (has("network") || has("timeout") || has("transport")) return "update_transport_failed";
    if (has("signature")) return "update_signature_failed";
    return "update_failed";
}

}  // namespace vantor::updater
