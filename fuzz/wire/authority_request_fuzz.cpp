/*
 * Hands the input to fuzz_payload with a filled AuthorityRequest as the sentinel and that type's
 * decode and encode overloads as lambdas.
 */
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/authority.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<AuthorityRequest>(
        data, size, AuthorityRequest{"s", 1, true},
        [](ByteSpan b, AuthorityRequest* out) { return decode(b, out); },
        [](const AuthorityRequest& v) { return encode(v); });
    return 0;
}
