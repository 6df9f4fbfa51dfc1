// A refused query leaves the output alone; an accepted one re-encodes to its exact bytes.
#include <algorithm>
#include <cstdlib>

#include "fuzz/discovery/reseal.hpp"
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"

using namespace tessnet::v2;

namespace {

void check(ByteSpan bytes) {
    const DiscoveryQuery sentinel{77, 77, 77};
    DiscoveryQuery out = sentinel;
    if (!decode_discovery_query(bytes, kFuzzKey, &out)) {
        if (!(out == sentinel)) std::abort();
        return;
    }
    const auto again = encode_discovery_query(out, kFuzzKey);
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(ByteSpan(data, size));
    const auto sealed = resealed(data, size);
    check(sealed);
    return 0;
}
