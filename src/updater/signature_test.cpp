/*
 * Checks verify_manifest_signature with signatures made by a test signer over one golden manifest
 * text. A table pairs signed bytes, signature text and keys with the expected answer, so that each
 * refusal differs from an accepted case in little more than the point it tests.
 */
#include <gtest/gtest.h>

#include "testsupport/golden.hpp"
#include "updater/manifest.hpp"
#include "updater/testing/openssl_signer.hpp"

namespace vantor::updater {
namespace {

using ::vantor::testing::golden_text;

// Changes only the letters before the colon; the encoded part, where case carries data, stays as
// it was.
std::string upper_prefix(std::string text) {
    for (std::size_t i = 0; i < text.find(':'); ++i) text[i] = static_cast<char>(std::toupper(text[i]));
    return text;
}

TEST(ManifestSignature, OnlyTheExactFormsVerify) {
    const testing::OpensslSigner signer;
    // A second signer, whose public key is well formed but belongs to another key pair.
    const testing::OpensslSigner stranger;
    const std::string bytes = golden_text("updater.manifest.compact");
    const std::string key = "testKey42";
    const std::string hmac = signer.hmac(bytes, key);
    const std::string ed = signer.ed25519(bytes);
    // The prefix has 16 characters; 32 digest bytes are 256 bits, which at 6 bits a character take
    // 43 without padding.
    ASSERT_EQ(hmac.size(), 16u + 43u);
    const ManifestKeys both{key, signer.public_key()};

    // A digest of another text whose base64 uses "+" or "/", to test the alphabet.
    std::string alphabet_bytes;
    std::string standard_alphabet;
    for (int i = 0; standard_alphabet.empty(); ++i) {
        alphabet_bytes = bytes + std::to_string(i);
        const std::string other = signer.hmac(alphabet_bytes, key);
        if (other.find_first_of("-_") != std::string::npos) {
            ASSERT_TRUE(verify_manifest_signature(alphabet_bytes, other, both));
            standard_alphabet = other;
            for (char& c : standard_alphabet) c = c == '-' ? '+' : c == '_' ? '/' : c;
        }
    }

    struct Case {
        std::string name;
        std::string signed_bytes;
        std::string signature;
        ManifestKeys keys;
        bool verified;
    };
    // In the cases of a missing or empty key for one form, the key of the other form is present,
    // which shows that there is no falling back between them. "ed2551" has 6 characters, fewer
    // than the 8 of "ed25519:", which is also the length that substr(8) cuts off.
    const Case cases[] = {
        {"good hmac", bytes, hmac, both, true},
        {"good ed25519", bytes, ed, both, true},
        {"ed25519 public key with blanks around", bytes, ed, {std::nullopt, " " + signer.public_key() + "\n"}, true},
        {"ed25519 public key with Unicode blanks around", bytes, ed,
         {std::nullopt, "\xc2\xa0" + signer.public_key() + "\xe3\x80\x80"}, true},
        {"hmac with padding", bytes, hmac + "=", both, false},
        {"hmac in the standard alphabet", alphabet_bytes, standard_alphabet, both, false},
        {"hmac prefix in upper case", bytes, upper_prefix(hmac), both, false},
        {"hmac without a key", bytes, hmac, {std::nullopt, signer.public_key()}, false},
        {"hmac with an empty key", bytes, hmac, {"", signer.public_key()}, false},
        {"hmac with another key", bytes, hmac, {"otherKey", std::nullopt}, false},
        {"ed25519 without a public key", bytes, ed, {key, std::nullopt}, false},
        {"ed25519 with a blank public key", bytes, ed, {key, "  "}, false},
        {"ed25519 with a Unicode-blank public key", bytes, ed, {key, "\xe2\x80\x83"}, false},
        {"ed25519 with a wrong public key", bytes, ed, {key, stranger.public_key()}, false},
        {"ed25519 with a key that does not decode", bytes, ed, {key, "not+base64url"}, false},
        {"ed25519 signature that does not decode", bytes, "ed25519:@@@", both, false},
        {"ed25519 prefix in upper case", bytes, upper_prefix(ed), both, false},
        {"under 8 characters", bytes, "ed2551", both, false},
        {"another prefix", bytes, "rsa-sha256:" + ed.substr(8), both, false},
        {"no prefix", bytes, ed.substr(8), both, false},
        {"other bytes", bytes + " ", ed, both, false},
    };
    for (const Case& c : cases) {
        // The case name is printed on failure, since all rows share this one line.
        EXPECT_EQ(verify_manifest_signature(c.signed_bytes, c.signature, c.keys), c.verified) << c.name;
    }
}

}  // namespace
}  // namespace vantor::updater
