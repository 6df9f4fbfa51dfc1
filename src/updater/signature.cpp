// The two manifest signature forms, over OpenSSL: a development HMAC-SHA256 with a shared
// key, and Ed25519 with the release public key.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <memory>

#include "text/base64.hpp"
#include "text/white_space.hpp"
#include "updater/manifest.hpp"

namespace vantor::updater {
namespace {

// Prefixes are matched exactly, case and colon included; what follows is unpadded base64url.
constexpr std::string_view hmac_prefix = "dev-hmac-sha256:";
constexpr std::string_view ed25519_prefix = "ed25519:";

// Computes the HMAC anew and compares it in its encoded form. The given text is never decoded, so
// only the one exact spelling matches: the 32 digest bytes become 43 characters, and one more "="
// already fails on the size. A missing or empty key verifies nothing.
bool hmac_verifies(std::string_view bytes, std::string_view given, const std::optional<std::string>& key) {
    if (!key || key->empty()) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, &digest_size) == nullptr) {
        return false;
    }
    const std::string expected = text::base64url_encode(std::span<const std::uint8_t>(digest, digest_size));
    // In constant time, so the answer does not leak how much of a guess was right.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The key may have white space around it, the signature may not. Both must decode to their fixed
// sizes, 32 and 64 bytes, before OpenSSL sees them.
bool ed25519_verifies(std::string_view bytes, std::string_view given, const std::optional<std::string>& key_text) {
    if (!key_text || text::is_blank(*key_text)) return false;
    const auto key = text::base64url_decode(text::trim_white_space(*key_text));
    const auto signature = text::base64url_decode(given);
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!public_key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return false;
    }
    // 1 alone means verified; a mismatch gives 0 and other errors may be negative, so a plain
    // truth test would accept errors.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

}  // namespace

// The prefix alone decides which key is used. When that key is missing the answer is false; the
// other form is not tried.
bool verify_manifest_signature(std::string_view manifest_bytes, std::string_view signature,
                               const ManifestKeys& keys) {
    if (signature.starts_with(hmac_prefix)) {
        return hmac_verifies(manifest_bytes, signature.substr(hmac_prefix.size()), keys.signing_key);
    }
    if (signature.size() < ed25519_prefix.size()) return false;
    if (signature.starts_with(ed25519_prefix)) {
        return ed25519_verifies(manifest_bytes, signature.substr(ed25519_prefix.size()), keys.public_key);
    }
    return false;
}

}  // namespace vantor::updater
