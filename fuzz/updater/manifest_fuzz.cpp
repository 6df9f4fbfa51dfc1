// The update server's answer through the envelope reader: whatever it reads writes back,
// compact and pretty, as text that reads to the same record (plans keep their digits and
// key order), and a signature check of it fails safely without keys. Release versions
// compare as an order: each equal to itself, two the other way round when swapped.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor::updater;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto envelope = vantor::record::from_body<ManifestEnvelope>(bytes);
    if (!envelope) return 0;
    const std::string compact = manifest_bytes(envelope.value().manifest);
    auto manifest = vantor::record::from_body<ServerManifest>(compact);
    require(manifest && manifest.value() == envelope.value().manifest);
    require(manifest_bytes(manifest.value()) == compact);
    auto cached = vantor::record::from_body<ManifestEnvelope>(vantor::record::to_pretty_text(envelope.value()));
    require(cached && cached.value() == envelope.value());
    require(!verify_manifest_signature(compact, envelope.value().signature, {}));
    std::string_view previous = "1.2.3";
    for (const ServerReleaseInfo& release : envelope.value().manifest.releases) {
        const auto self = compare_versions(release.version, release.version);
        require(!self || *self == 0);
        const auto forward = compare_versions(release.version, previous);
        const auto backward = compare_versions(previous, release.version);
        require(forward.has_value() == backward.has_value());
        require(!forward || (*forward < 0) == (*backward > 0));
        previous = release.version;
    }
    return 0;
}
