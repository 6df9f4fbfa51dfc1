/*
 * Hands the input to fuzz_payload as a plain string payload, with decode_text and encode_text as
 * the codec and a non-empty sentinel.
 */
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<std::string>(
        data, size, std::string("sentinel"),
        [](ByteSpan b, std::string* out) { return decode_text(b, out); },
        [](const std::string& v) { return encode_text(v); });
    return 0;
}
