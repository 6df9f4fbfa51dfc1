// A refused reply leaves the output alone; an accepted one is valid, re-encodes (keys may
// come back in ascending order) and decodes again to the same advertisement.
#include <cstdlib>

#include "fuzz/discovery/reseal.hpp"
#include "libtessnet_ffi/discovery/big_endian.hpp"
#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"

using namespace tessnet::v2;

namespace {

void check(ByteSpan bytes) {
    // The query id the reply names, so that decoding gets past that check.
    const std::uint64_t query_id = bytes.size() >= 12 ? load_be<std::uint64_t>(&bytes[4]) : 0;
    DiscoveryAdvertisement sentinel;
    sentinel.endpoint_uid = "sentinel";
    DiscoveryAdvertisement out = sentinel;
    if (!decode_discovery_reply(bytes, kFuzzKey, query_id, &out)) {
        if (!(out == sentinel)) std::abort();
        return;
    }
    if (!discovery_advertisement_is_valid(out)) std::abort();
    if (query_id == 0) return;  // a reply to no query the encoder would ever answer
    const std::uint8_t version = static_cast<std::uint8_t>(bytes[3] - '0');
    const auto again = encode_discovery_reply({query_id, 1, version}, out, kFuzzKey);
    if (again.size() != bytes.size()) std::abort();
    DiscoveryAdvertisement round;
    if (!decode_discovery_reply(again, kFuzzKey, query_id, &round) || !(round == out)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(ByteSpan(data, size));
    const auto sealed = resealed(data, size);
    check(sealed);
    return 0;
}
