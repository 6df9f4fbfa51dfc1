#pragma once

// Random bytes almost never carry the right tag; the targets also try each input with its
// last eight bytes replaced by the right one, so that the layout checks behind the tag get
// fuzzed as well.

#include <cstdint>
#include <string>

#include "libtessnet_ffi/discovery/discovery_tag.hpp"

inline const std::string kFuzzKey = "k";  // the key of most golden seeds

inline tessnet::v2::Bytes resealed(const std::uint8_t* data, std::size_t size) {
    using tessnet::v2::kDiscoveryTagBytes;
    if (size < kDiscoveryTagBytes) return {data, data + size};
    tessnet::v2::Bytes body(data, data + size - kDiscoveryTagBytes);
    tessnet::v2::append_discovery_tag(body, kFuzzKey);
    return body;
}
