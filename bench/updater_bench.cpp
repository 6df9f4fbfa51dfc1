// An update check's own work on the largest answer it accepts (10 MiB): reading the signed
// envelope, writing the manifest's compact bytes and verifying their Ed25519 signature.
// Baseline of the same run: a plain parse of the same bytes into a JSON value. Goal: the
// check's work under 1 s.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "nlohmann/json.hpp"
#include "text/base64.hpp"
#include "updater/manifest.hpp"

namespace {

using namespace vantor::updater;

constexpr std::size_t answer_bytes = 10 * 1024 * 1024;

ServerReleaseInfo release_number(std::size_t i) {
    UpdateArtifactInfo artifact;
    artifact.id = "artifact-" + std::to_string(i);
    artifact.file_name = "component-" + std::to_string(i) + ".pkg";
    artifact.size = 1'048'576 + i;
    artifact.sha256 = std::string(64, 'a');
    artifact.signature = "package-signature-" + std::to_string(i);
    artifact.download_url = "/files/" + artifact.file_name;
    artifact.package_type = "full";
    artifact.patch_algorithm = "none";
    artifact.min_updater_version = "1.0.0";
    for (std::uint64_t c = 0; c < 4; ++c) artifact.chunks.push_back({c * 262'144, 262'144, std::string(64, 'b'), std::nullopt});
    ServerReleaseInfo release{"release-" + std::to_string(i), "uav", "fc-" + std::to_string(i), "4.1.0", "stable",
                              "recommended", "Release notes with \"quotes\" and caf\xc3\xa9", "fleet rollout",
                              {"compatible", "board matches"}, artifact, {"battery", "landed"}, std::nullopt};
    return release;
}

struct SignedAnswer {
    std::string body;
    ManifestKeys keys;
};

// A key pair made here, never stored; the signature covers the compact bytes.
SignedAnswer signed_answer() {
    ServerManifest manifest{1, "update-available", "2026-12-15T10:00:00Z", "bench", std::nullopt, {}};
    // Room is left for the envelope around the manifest: signature and keys.
    for (std::size_t i = 0, total = 0;; ++i) {
        ServerReleaseInfo release = release_number(i);
        total += vantor::record::to_text(release).size() + 1;
        if (total > answer_bytes - 512) break;
        manifest.releases.push_back(std::move(release));
    }
    const std::string bytes = manifest_bytes(manifest);

    EVP_PKEY* raw_key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(keygen.get());
    EVP_PKEY_keygen(keygen.get(), &raw_key);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, &EVP_PKEY_free);
    std::uint8_t public_key[32];
    std::size_t public_size = sizeof public_key;
    EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_size);
    std::uint8_t signature[64];
    std::size_t signature_size = sizeof signature;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> signing(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(signing.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(signing.get(), signature, &signature_size, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());

    ManifestEnvelope envelope{manifest, "ed25519:" + vantor::text::base64url_encode({signature, signature_size}),
                              "ed25519"};
    return {vantor::record::to_text(envelope),
            {std::nullopt, vantor::text::base64url_encode({public_key, public_size})}};
}

const SignedAnswer& answer() {
    static const SignedAnswer made = signed_answer();
    return made;
}

void BM_CheckTenMebibyteAnswer(benchmark::State& state) {
    const SignedAnswer& signed_body = answer();
    for (auto _ : state) {
        auto envelope = vantor::record::from_body<ManifestEnvelope>(signed_body.body);
        const std::string bytes = manifest_bytes(envelope.value().manifest);
        const bool verified = verify_manifest_signature(bytes, envelope.value().signature, signed_body.keys);
        if (!verified) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signed_body.body.size()));
    state.counters["answer_bytes"] = static_cast<double>(signed_body.body.size());
}
BENCHMARK(BM_CheckTenMebibyteAnswer)->Unit(benchmark::kMillisecond);

void BM_BaselinePlainParse(benchmark::State& state) {
    const SignedAnswer& signed_body = answer();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(signed_body.body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signed_body.body.size()));
}
BENCHMARK(BM_BaselinePlainParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
