#pragma once

// The seal of every discovery datagram: FNV-1a-64 over the key text, then over the
// datagram bytes before the tag, written as a u64 big-endian. It only tells datagrams of
// one deployment from strangers' noise; it is no authentication (see README.md).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kDiscoveryTagBytes = 8;
inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x00000100000001b3ULL;

std::uint64_t discovery_tag(std::string_view key, ByteSpan sealed) noexcept;

// Appends the tag over the key and everything already in the datagram.
void append_discovery_tag(Bytes& datagram, std::string_view key);

// Whether the last eight bytes are the tag over the key and the bytes before them.
bool discovery_tag_matches(ByteSpan datagram, std::string_view key) noexcept;

}  // namespace tessnet::v2
