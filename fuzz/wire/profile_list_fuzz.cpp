#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<std::vector<ProfileDescriptor>>(
        data, size, {ProfileDescriptor{"s", 1, 1, "s"}},
        [](ByteSpan b, std::vector<ProfileDescriptor>* out) { return decode_profile_list(b, out); },
        [](const std::vector<ProfileDescriptor>& v) { return encode_profile_list(v); });
    return 0;
}
