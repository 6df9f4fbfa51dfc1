/*
 * Seals and checks datagrams with one running hash that passes from the key into the bytes;
 * appending and matching share discovery_tag, so both sides agree on what is covered.
 */
#include "libtessnet_ffi/discovery/discovery_tag.hpp"

#include "libtessnet_ffi/discovery/big_endian.hpp"

namespace tessnet::v2 {
namespace {

std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size, std::uint64_t hash) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnv1a64Prime;
    }
    return hash;
}

}  // namespace

std::uint64_t discovery_tag(std::string_view key, ByteSpan sealed) noexcept {
    const auto hash = fnv1a64(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                              kFnv1a64Basis);
    return fnv1a64(sealed.data(), sealed.size(), hash);
}

void append_discovery_tag(Bytes& datagram, std::string_view key) {
    // The tag is computed before the datagram grows, so it never covers itself.
    append_be(datagram, discovery_tag(key, datagram));
}

bool discovery_tag_matches(ByteSpan datagram, std::string_view key) noexcept {
    // Keeps the subtraction below from wrapping around on short input.
    if (datagram.size() < kDiscoveryTagBytes) return false;
    const auto sealed = datagram.first(datagram.size() - kDiscoveryTagBytes);
    return load_be<std::uint64_t>(datagram.data() + sealed.size()) == discovery_tag(key, sealed);
}

}  // namespace tessnet::v2
