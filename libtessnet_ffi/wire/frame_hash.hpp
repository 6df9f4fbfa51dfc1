#pragma once

#include <cstddef>
#include <cstdint>

namespace tessnet::v2 {

// FNV-1a 32-bit, the frame trailer hash.
constexpr std::uint32_t kFnv1a32Basis = 2166136261u;
constexpr std::uint32_t kFnv1a32Prime = 16777619u;

// Below this many bytes the byte chain is quicker than setting up the wide pass.
inline constexpr std::size_t kWideHashMinBytes = 160;

// Each byte waits for the one before it (an xor and a multiply), so this form cannot go
// faster than that chain; eight bytes a round keep the loop's own instructions out of the
// way, leaving the processor room to run the code after the hash beside it.
inline std::uint32_t fnv1a32_chain(const std::uint8_t* data, std::size_t size,
                                   std::uint32_t hash = kFnv1a32Basis) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        hash = (hash ^ data[i]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 1]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 2]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 3]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 4]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 5]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 6]) * kFnv1a32Prime;
        hash = (hash ^ data[i + 7]) * kFnv1a32Prime;
    }
    for (; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnv1a32Prime;
    }
    return hash;
}

// The same value without the chain, 256 or 512 bytes a pass, where the processor has the
// vector instructions for it (otherwise the chain). Any size.
std::uint32_t fnv1a32_wide(const std::uint8_t* data, std::size_t size,
                           std::uint32_t hash = kFnv1a32Basis) noexcept;

// The passes fnv1a32_wide chooses from (the best the processor has), so that tests can
// hold each against the chain on one machine. wide_registers is the carry-less pass with
// the 32 vector registers of AVX-512; wide_vectors takes 512 bytes a pass in its 512-bit
// vectors (with the byte permutation and 8-bit multiply-adds of AVX-512 VBMI and VNNI).
enum class WideHashPath : std::uint8_t { chain, avx2, carryless, wide_registers, wide_vectors };
bool wide_hash_path_available(WideHashPath path) noexcept;
// The chain when the path is not available here.
std::uint32_t fnv1a32_wide_on(WideHashPath path, const std::uint8_t* data, std::size_t size,
                              std::uint32_t hash = kFnv1a32Basis) noexcept;

inline std::uint32_t fnv1a32(const std::uint8_t* data, std::size_t size,
                             std::uint32_t hash = kFnv1a32Basis) noexcept {
    return size < kWideHashMinBytes ? fnv1a32_chain(data, size, hash)
                                    : fnv1a32_wide(data, size, hash);
}

// Copies `size` bytes from src to dst (which do not overlap) and returns fnv1a32 of them,
// continuing from `hash`: where the wide pass can store the bytes it loads, one pass over
// them instead of a copy and a hash.
std::uint32_t fnv1a32_copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size,
                           std::uint32_t hash = kFnv1a32Basis) noexcept;

// A copy around the caches (vantor::memory::copy_uncached) that returns fnv1a32 of the
// bytes, continuing from `hash`: each piece of the source is hashed right after it is
// copied, while it is still in this core's cache, so the destination is never read back.
std::uint32_t fnv1a32_copy_uncached(std::uint8_t* dst, const std::uint8_t* src,
                                    std::size_t size,
                                    std::uint32_t hash = kFnv1a32Basis) noexcept;

}  // namespace tessnet::v2
