/*
 * Hands the input to fuzz_payload with a filled AuthorityStatus as the sentinel and that type's
 * decode and encode overloads as lambdas.
 */
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/authority.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<AuthorityStatus>(
        data, size, AuthorityStatus{"s", "s", 1, 1, "s"},
        [](ByteSpan b, AuthorityStatus* out) { return decode(b, out); },
        [](const AuthorityStatus& v) { return encode(v); });
    return 0;
}
