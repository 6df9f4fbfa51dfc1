// The update server's answer through the envelope reader: whatever it reads writes back,
// compact and pretty, as text that reads to the same record (plans keep their digits and
// key order), and a signature check of it fails safely without keys.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.hpp"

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
    return 0;
}
