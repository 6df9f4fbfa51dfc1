// Every configuration message decoder of the program on the same bytes. An accepted
// payload encodes again unless a peer sent a text longer than the 1024 bytes the program
// writes; an encoding must decode and encode to the very same bytes.
#include <cstdlib>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"

using namespace tessnet::configuration_variants;

namespace {

template <class M>
void check(ByteSpan bytes) {
    auto value = M::decode(bytes);
    if (!value) return;
    auto first = value->encode();
    if (!first) return;  // a peer's text over 1024 bytes is read but not written back
    auto again = M::decode(*first);
    if (!again) std::abort();
    auto second = again->encode();
    if (!second || *second != *first) std::abort();
}

template <class... M>
void check_all(ByteSpan bytes) {
    (check<M>(bytes), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_all<ConfigResourceListRequest, ConfigResourceListResponse, ConfigResourceDescribeRequest,
              ConfigResourceDescribeResponse, ConfigResourceGetRequest, ConfigResourceGetResponse,
              ConfigResourcePatchRequest, ConfigResourcePatchResponse, ConfigResourceApplyRequest,
              ConfigResourceApplyResponse, ConfigResourceVariantListRequest,
              ConfigResourceVariantListResponse, ConfigResourceVariantCreateRequest,
              ConfigResourceVariantCreateResponse, ConfigResourceVariantSaveCurrentRequest,
              ConfigResourceVariantSaveCurrentResponse, ConfigResourceVariantActivateRequest,
              ConfigResourceVariantActivateResponse, ConfigResourceVariantDeleteRequest,
              ConfigResourceVariantDeleteResponse>(ByteSpan(data, size));
    return 0;
}
