// What a vehicle sends back to the configuration and runtime-log services. The first byte
// picks the reply code and the layout; the rest is the payload. The legacy upgrade never
// drops bytes, and what it gives the current decoder never trips it; the log decoders
// refuse or accept without fault, and accept no more than 256 summaries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"
#include "tessnet_monitor/services/configuration/diagnostics.hpp"
#include "tessnet_monitor/services/configuration/legacy.hpp"
#include "tessnet_monitor/services/logs_codec.hpp"

namespace cfg = tessnet_monitor::services::configuration;
namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;
using tessnet_monitor::model::ConfigurationLayout;

namespace {

template <class Reply>
void decode(const tessnet::v2::Message& m, ConfigurationLayout layout) {
    (void)cfg::diagnostics::decode_with_layout<Reply>(m, layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t code = static_cast<std::uint8_t>(2 * (1 + (data[0] % 10)));
    const auto layout = static_cast<ConfigurationLayout>((data[0] / 10) % 3);
    const std::span<const std::uint8_t> payload(data + 1, size - 1);

    if (auto upgraded = cfg::legacy::upgrade(code, payload)) {
        // A snapshot always gains its empty path list; a describe reply without schemas gains nothing.
        const bool gains = code == 6 || code == 8;
        if (upgraded->size() < payload.size() || (gains && upgraded->size() == payload.size())) std::abort();
    }

    tessnet::v2::Message m;
    m.operation = code;
    m.type_ref = {"tessnet.core", std::string(cfg::operation_of_reply(code)->reply_type), 2, 0};
    m.payload.assign(payload.begin(), payload.end());
    switch (code) {
        case 2: decode<wire::ConfigResourceListResponse>(m, layout); break;
        case 4: decode<wire::ConfigResourceDescribeResponse>(m, layout); break;
        case 6: decode<wire::ConfigResourceGetResponse>(m, layout); break;
        case 8: decode<wire::ConfigResourcePatchResponse>(m, layout); break;
        case 10: decode<wire::ConfigResourceApplyResponse>(m, layout); break;
        case 12: decode<variants::ConfigResourceVariantListResponse>(m, layout); break;
        case 14: decode<variants::ConfigResourceVariantCreateResponse>(m, layout); break;
        case 16: decode<variants::ConfigResourceVariantSaveCurrentResponse>(m, layout); break;
        case 18: decode<variants::ConfigResourceVariantActivateResponse>(m, layout); break;
        default: decode<variants::ConfigResourceVariantDeleteResponse>(m, layout); break;
    }

    if (auto list = tessnet_monitor::services::logs_codec::decode_list(payload)) {
        if (list->logs.size() > 256) std::abort();
    }
    (void)tessnet_monitor::services::logs_codec::decode_read(payload);
    return 0;
}
