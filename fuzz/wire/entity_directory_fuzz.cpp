/*
 * Hands the input to fuzz_payload with an EntityDirectory sentinel, its texts set but its list
 * empty, and that type's decode and encode.
 */
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/entity_directory.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_payload<EntityDirectory>(
        data, size, EntityDirectory{"s", "s", {}},
        [](ByteSpan b, EntityDirectory* out) { return decode(b, out); },
        [](const EntityDirectory& v) { return encode(v); });
    return 0;
}
