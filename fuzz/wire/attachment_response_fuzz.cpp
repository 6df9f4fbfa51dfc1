/*
 * Hands the input to fuzz_payload with a filled AttachmentResponse as the sentinel and lambdas
 * that pick that type's decode and encode overloads.
 */
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/entity_directory.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<AttachmentResponse>(
        data, size, AttachmentResponse{true, "s", {"s"}, "s"},
        [](ByteSpan b, AttachmentResponse* out) { return decode(b, out); },
        [](const AttachmentResponse& v) { return encode(v); });
    return 0;
}
