// An update check's own work on the largest answer it accepts (10 MiB): reading the signed
// envelope, writing the manifest's compact bytes and verifying their Ed25519 signature.
// Baseline of the same run: a plain parse of the same bytes into a JSON value. Goal: the
// check's work under 1 s.
//
// The digest of a staged file: `sha256_file` over 1 GiB on disk, beside one SHA-256 pass
// over the same bytes in memory. And a 512 MiB download from a loopback server: the peak
// resident memory it adds must stay flat (a few MiB), far below the body's size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/temp_dir.hpp"
#include "testsupport/http_server.hpp"
#include "text/base64.hpp"
#include "updater/artifact.hpp"
#include "updater/manifest.hpp"
#include "updater/storage.hpp"
#include "updater/validation.hpp"

namespace {

using namespace vantor::updater;

constexpr std::size_t answer_bytes = 10 * 1024 * 1024;

// The index goes into the ids, names and size, so releases differ from one another while their
// text length stays almost constant.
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
    // Chunk c starts at c * 262,144, so the four offsets are 0, 262,144, 524,288 and 786,432.
    for (std::uint64_t c = 0; c < 4; ++c) artifact.chunks.push_back({c * 262'144, 262'144, std::string(64, 'b'), std::nullopt});
    // The notes contain quotes and a two-byte UTF-8 character, so writing and reading must handle
    // escapes and non-ASCII text too.
    ServerReleaseInfo release{"release-" + std::to_string(i), "uav", "fc-" + std::to_string(i), "4.1.0", "stable",
                              "recommended", "Release notes with \"quotes\" and caf\xc3\xa9", "fleet rollout",
                              {"compatible", "board matches"}, artifact, {"battery", "landed"}, std::nullopt};
    return release;
}

// The two belong together: the keys verify only the signature inside this body, since each call to
// signed_answer makes a new key pair.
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
        // The extra byte stands for the comma between two releases in the array.
        total += vantor::record::to_text(release).size() + 1;
        // Tested before the release is added, so the one that would cross the limit of 10,485,760
        // - 512 = 10,485,248 bytes is left out.
        if (total > answer_bytes - 512) break;
        manifest.releases.push_back(std::move(release));
    }
    // The check rebuilds these bytes from the parsed manifest, so the signature holds only if a
    // manifest survives writing and reading unchanged.
    const std::string bytes = manifest_bytes(manifest);

    EVP_PKEY* raw_key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(keygen.get());
    EVP_PKEY_keygen(keygen.get(), &raw_key);
    // Takes ownership of the key that keygen allocated through raw_key, so it is freed on return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, &EVP_PKEY_free);
    std::uint8_t public_key[32];
    std::size_t public_size = sizeof public_key;
    EVP_PKEY_get_raw_public_key(key.get(), public_key, &public_size);
    std::uint8_t signature[64];
    std::size_t signature_size = sizeof signature;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> signing(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument must be null and the message has to be
    // signed in a single call, not fed in parts.
    EVP_DigestSignInit(signing.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(signing.get(), signature, &signature_size, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());

    ManifestEnvelope envelope{manifest, "ed25519:" + vantor::text::base64url_encode({signature, signature_size}),
                              "ed25519"};
    return {vantor::record::to_text(envelope),
            {std::nullopt, vantor::text::base64url_encode({public_key, public_size})}};
}

// Built on the first call and then shared. Both benchmarks call it before their loops, which keeps
// key generation and signing out of the timing and gives them the same bytes to read.
const SignedAnswer& answer() {
    static const SignedAnswer made = signed_answer();
    return made;
}

void BM_CheckTenMebibyteAnswer(benchmark::State& state) {
    const SignedAnswer& signed_body = answer();
    for (auto _ : state) {
        auto envelope = vantor::record::from_body<ManifestEnvelope>(signed_body.body);
        // The signature covers the manifest's compact bytes and not the received body, so they are
        // written out again here. That cost is part of the check and is timed with it.
        const std::string bytes = manifest_bytes(envelope.value().manifest);
        const bool verified = verify_manifest_signature(bytes, envelope.value().signature, signed_body.keys);
        if (!verified) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signed_body.body.size()));
    state.counters["answer_bytes"] = static_cast<double>(signed_body.body.size());
}
BENCHMARK(BM_CheckTenMebibyteAnswer)->Unit(benchmark::kMillisecond);

// Parses into the order-keeping JSON type but builds no records, so the gap to the check above is
// the cost of typed reading, rewriting and verifying.
void BM_BaselinePlainParse(benchmark::State& state) {
    const SignedAnswer& signed_body = answer();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(signed_body.body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * signed_body.body.size()));
}
BENCHMARK(BM_BaselinePlainParse)->Unit(benchmark::kMillisecond);

// A pattern block that files and bodies repeat, so the same bytes can be hashed in memory
// without holding the whole file.
constexpr std::size_t block_bytes = 64 << 20;
// Filled once by a xorshift generator with a fixed seed, so every run hashes the same bytes. The
// seed must not be zero, because xorshift would then yield zeros forever. The 64 MiB stay
// allocated until the process ends.
const std::string& pattern_block() {
    static const std::string block = [] {
        std::string bytes(block_bytes, '\0');
        std::uint32_t x = 2463534242u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Keeps only the low 8 bits of the 32-bit state.
            c = static_cast<char>(x);
        }
        return bytes;
    }();
    return block;
}

// Feeding one block repeatedly gives the digest of the joined bytes without holding them: 16
// rounds of 64 MiB hash 1 GiB.
std::string hex_digest_of_repeats(std::string_view block, std::size_t repeats) {
    vantor::platform::Sha256 digest;
    for (std::size_t i = 0; i < repeats; ++i) digest.update(block);
    return digest.finish_hex();
}

// 2^30 / 2^26 = 16. The division must come out even, or the file would be shorter than the 1 GiB
// reported as processed.
constexpr std::size_t gib_repeats = (std::size_t{1} << 30) / block_bytes;

// Members are initialised in declaration order, so dir has to stay above path, whose initialiser
// uses it. The stream closes when the constructor ends, which flushes the file before it is
// hashed.
struct GibFile {
    vantor::platform::testing::TempDir dir;
    std::filesystem::path path = dir.path() / "staged.bin";
    GibFile() {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < gib_repeats; ++i) out.write(pattern_block().data(), block_bytes);
    }
};

void BM_Sha256FileOneGibibyte(benchmark::State& state) {
    // Static, so the file is written once even if the function is entered again.
    static const GibFile file;
    // Computed from memory outside the loop, so only sha256_file and a string comparison are
    // timed.
    const std::string expected = hex_digest_of_repeats(pattern_block(), gib_repeats);
    for (auto _ : state) {
        const auto digest = sha256_file(file.path);
        if (!digest || digest.value() != expected) state.SkipWithError("wrong digest");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (std::size_t{1} << 30)));
}
BENCHMARK(BM_Sha256FileOneGibibyte)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaselineSha256InMemory(benchmark::State& state) {
    const std::string& block = pattern_block();
    for (auto _ : state) benchmark::DoNotOptimize(hex_digest_of_repeats(block, gib_repeats));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (std::size_t{1} << 30)));
}
BENCHMARK(BM_BaselineSha256InMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory in KiB from /proc/self/status ("VmRSS:" now, "VmHWM:" the peak).
double status_kib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::stod(line.substr(key.size()));
    }
    return 0;
}

void BM_Download512MebibytesPeakMemory(benchmark::State& state) {
    constexpr std::size_t piece_bytes = 1 << 20;
    constexpr std::size_t pieces = 512;
    // Fetching the piece also builds the 64 MiB pattern block before the first memory reading, so
    // the block doesn't count as growth.
    const std::string piece = pattern_block().substr(0, piece_bytes);
    vantor::testing::HttpReply reply;
    reply.content_length = pieces * piece_bytes;
    // Serves the same 1 MiB for indexes 0 to 511 and an empty string after that. The piece is
    // captured by reference and must outlive the server, which its earlier declaration ensures.
    reply.next_piece = [&piece](std::size_t index) { return index < pieces ? piece : std::string(); };
    vantor::testing::LoopbackHttpServer server([&reply](const vantor::testing::HttpRequestSeen&) { return reply; });
    vantor::platform::testing::TempDir state_dir;
    create_updater_staging_dir(state_dir.path());
    UpdateArtifactInfo artifact;
    artifact.id = "big";
    artifact.file_name = "big.pkg";
    // Hashing the piece 512 times gives the digest of the whole body, again without building it in
    // memory.
    artifact.sha256 = hex_digest_of_repeats(piece, pieces);
    artifact.size = static_cast<std::uint64_t>(pieces) * piece_bytes;  // the manifest size bounds the body
    artifact.download_url = "/big.pkg";

    double growth_mib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Current use is the base line. It is read while timing is paused and before the peak is
        // reset, so the later peak can be compared with it.
        const double before_kib = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        state.ResumeTiming();
        const auto staged = download_artifact(server.base_url(), state_dir.path(), "r1", artifact);
        if (!staged) state.SkipWithError(staged.error().c_str());
        // The larger growth of the iterations is kept. From 40,960 KiB before to a peak of 45,056
        // KiB is 4 MiB. The figure covers the whole process, so memory the loopback server uses
        // here counts too.
        growth_mib = std::max(growth_mib, (status_kib("VmHWM:") - before_kib) / 1024);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece_bytes));
    // Multiplication binds tighter than the shift, so this is (512 * 1,048,576) >> 20 = 512.
    state.counters["body_MiB"] = static_cast<double>(pieces * piece_bytes >> 20);
    state.counters["peak_rss_growth_MiB"] = growth_mib;
}
BENCHMARK(BM_Download512MebibytesPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
