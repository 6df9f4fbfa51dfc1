// All twenty configuration message decoders on the same input. A refusal leaves the output
// as it was; an acceptance re-encodes to a payload that decodes to the same message, unless
// the peer sent a text longer than this side writes (which takes over 1026 bytes).
#include <cstdlib>
#include <vector>

#include "libtessnet_ffi/wire/configuration_resource_messages.hpp"
#include "libtessnet_ffi/wire/configuration_variant_messages.hpp"

using namespace tessnet;

namespace {

constexpr std::size_t kLongestPayloadWithOurTexts = 1026;

template <typename Message>
Message sentinel() {
    Message m;
    if constexpr (requires { m.message; }) {
        m.message = "sentinel";
    } else if constexpr (requires { m.resource_id; }) {
        m.resource_id = "sentinel";
    } else {
        m.reserved = 0x5A;
    }
    return m;
}

template <typename Message>
void run(const std::vector<std::uint8_t>& payload) {
    Message out = sentinel<Message>();
    if (!decode_payload(payload, &out)) {
        if (!(out == sentinel<Message>())) std::abort();
        return;
    }
    const std::vector<std::uint8_t> again = encode_payload(out);
    if (again.empty()) {
        if (payload.size() <= kLongestPayloadWithOurTexts) std::abort();
        return;
    }
    Message round = sentinel<Message>();
    if (!decode_payload(again, &round) || !(round == out)) std::abort();
}

template <typename... Messages>
void run_all(const std::vector<std::uint8_t>& payload) {
    (run<Messages>(payload), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> payload(data, data + size);
    run_all<ConfigResourceListRequest, ConfigResourceListResponse, ConfigResourceDescribeRequest,
            ConfigResourceDescribeResponse, ConfigResourceGetRequest, ConfigResourceGetResponse,
            ConfigResourcePatchRequest, ConfigResourcePatchResponse, ConfigResourceApplyRequest,
            ConfigResourceApplyResponse, ConfigResourceVariantListRequest,
            ConfigResourceVariantListResponse, ConfigResourceVariantCreateRequest,
            ConfigResourceVariantCreateResponse, ConfigResourceVariantSaveCurrentRequest,
            ConfigResourceVariantSaveCurrentResponse, ConfigResourceVariantActivateRequest,
            ConfigResourceVariantActivateResponse, ConfigResourceVariantDeleteRequest,
            ConfigResourceVariantDeleteResponse>(payload);
    return 0;
}
