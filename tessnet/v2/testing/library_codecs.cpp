// Test-only: the library's payload codecs behind one C function (see library_codecs.hpp).
#include <cstring>
#include <string_view>
#include <vector>

#include "libtessnet_ffi/wire/action_payloads.hpp"
#include "libtessnet_ffi/wire/authority.hpp"
#include "libtessnet_ffi/wire/configuration_facade.hpp"
#include "libtessnet_ffi/wire/entity_directory.hpp"
#include "libtessnet_ffi/wire/stream_payloads.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives each payload type a function of the same signature, so that one table can hold them. The
// calls are qualified, which rules out argument-dependent lookup; the overloads must therefore be
// declared by the headers included above. When decoding fails, the output stays untouched.
template <class T>
int reencode(const Bytes& in, Bytes& out) {
    T value{};
    if (!tessnet::v2::decode(in, &value)) return 0;
    out = tessnet::v2::encode(value);
    return 1;
}

using Reencode = int (*)(const Bytes&, Bytes&);

// Pairs the name a test passes with the instantiation for its type. The view must refer to text
// that outlives the table, which string literals do.
struct Codec {
    std::string_view kind;
    Reencode reencode;
};

// Core payloads go by short names, configuration messages by the name of their C++ type. A new
// payload needs just one row here, with a name not used yet, because the search stops at the first
// match.
constexpr Codec kCodecs[] = {
    {"directory", reencode<tessnet::v2::EntityDirectory>},
    {"attach_request", reencode<tessnet::v2::AttachmentRequest>},
    {"attach_response", reencode<tessnet::v2::AttachmentResponse>},
    {"authority_request", reencode<tessnet::v2::AuthorityRequest>},
    {"stream_catalog", reencode<tessnet::v2::StreamCatalog>},
    {"stream_subscription", reencode<tessnet::v2::StreamSubscription>},
    {"stream_status", reencode<tessnet::v2::StreamSubscriptionStatus>},
    {"stream_sample", reencode<tessnet::v2::StreamSample>},
    {"action_update", reencode<tessnet::v2::ActionUpdate>},
    {"ConfigResourceListRequest", reencode<tessnet::ConfigResourceListRequest>},
    {"ConfigResourceListResponse", reencode<tessnet::ConfigResourceListResponse>},
    {"ConfigResourceDescribeRequest", reencode<tessnet::ConfigResourceDescribeRequest>},
    {"ConfigResourceDescribeResponse", reencode<tessnet::ConfigResourceDescribeResponse>},
    {"ConfigResourceGetRequest", reencode<tessnet::ConfigResourceGetRequest>},
    {"ConfigResourceGetResponse", reencode<tessnet::ConfigResourceGetResponse>},
    {"ConfigResourcePatchRequest", reencode<tessnet::ConfigResourcePatchRequest>},
    {"ConfigResourcePatchResponse", reencode<tessnet::ConfigResourcePatchResponse>},
    {"ConfigResourceApplyRequest", reencode<tessnet::ConfigResourceApplyRequest>},
    {"ConfigResourceApplyResponse", reencode<tessnet::ConfigResourceApplyResponse>},
    {"ConfigResourceVariantListRequest", reencode<tessnet::ConfigResourceVariantListRequest>},
    {"ConfigResourceVariantListResponse", reencode<tessnet::ConfigResourceVariantListResponse>},
    {"ConfigResourceVariantCreateRequest", reencode<tessnet::ConfigResourceVariantCreateRequest>},
    {"ConfigResourceVariantCreateResponse", reencode<tessnet::ConfigResourceVariantCreateResponse>},
    {"ConfigResourceVariantSaveCurrentRequest",
     reencode<tessnet::ConfigResourceVariantSaveCurrentRequest>},
    {"ConfigResourceVariantSaveCurrentResponse",
     reencode<tessnet::ConfigResourceVariantSaveCurrentResponse>},
    {"ConfigResourceVariantActivateRequest", reencode<tessnet::ConfigResourceVariantActivateRequest>},
    {"ConfigResourceVariantActivateResponse", reencode<tessnet::ConfigResourceVariantActivateResponse>},
    {"ConfigResourceVariantDeleteRequest", reencode<tessnet::ConfigResourceVariantDeleteRequest>},
    {"ConfigResourceVariantDeleteResponse", reencode<tessnet::ConfigResourceVariantDeleteResponse>},
};

}  // namespace

// 1 re-encoded (out_size set), 0 refused by the library's decoder, -1 unknown kind,
// -2 the output does not fit.
extern "C" __attribute__((visibility("default"))) int tessnet_library_reencode(
    const char* kind, const std::uint8_t* data, std::size_t size, std::uint8_t* out,
    std::size_t capacity, std::size_t* out_size) {
    for (const Codec& codec : kCodecs) {
        // Compares the whole text, including case, so a prefix such as "stream_s" matches nothing.
        // The kind must be a non-null, NUL-terminated string.
        if (codec.kind != kind) continue;
        // The decoder takes a vector, so the input is copied. A null pointer with size 0 gives an
        // empty vector, and the decoder then decides whether an empty payload is acceptable.
        const Bytes in(data, data + size);
        Bytes encoded;
        const int verdict = codec.reencode(in, encoded);
        // Hands the decoder's refusal on as 0. The output buffer and its size are not written in
        // this case, so the caller may read them only after a result of 1.
        if (verdict != 1) return verdict;
        // Checked before anything is copied, so an output that is too large leaves the buffer as
        // it was. An exact fit is accepted: 40 bytes into a capacity of 40 pass, 41 return -2.
        if (encoded.size() > capacity) return -2;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes. The size is still set to 0 and the result is 1, which keeps an empty
        // encoding distinct from a refusal.
        if (!encoded.empty()) std::memcpy(out, encoded.data(), encoded.size());
        *out_size = encoded.size();
        return 1;
    }
    // Reached only when no row matched, since a matching row returns from inside the loop.
    return -1;
}
