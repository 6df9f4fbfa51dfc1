#include <cstdlib>

#include "libtessnet_ffi/wire/wire_codec.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WireCodec codec;
    const DecodeResult r = codec.decode(data, size, 0);
    if (r.consumed > size) std::abort();
    if (r.code != 0) {
        if (!(r.envelope == Envelope{})) std::abort();
        return 0;
    }
    // An accepted frame re-encodes to the very same bytes.
    const Bytes again = codec.encode(r.envelope, false);
    if (again.size() != r.consumed || !std::equal(again.begin(), again.end(), data)) std::abort();
    return 0;
}
