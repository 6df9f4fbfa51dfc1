#include "libtessnet_ffi/wire/frame_hash.hpp"

// The byte chain h = (h ^ b) * P costs an xor and a multiply per byte, one after the
// other. It can be taken apart:
//
// - h ^ b changes only the low byte, so h ^ b = h + d with d = (l ^ b) - l, where l is the
//   low byte of h. Over n bytes that gives h_n = h_0 * P^n + sum(d_i * P^(n - i)): a sum
//   whose terms do not wait for each other, once every l_i is known.
// - The low bytes follow their own chain, l' = ((l ^ b) * 0x93) mod 256, and bit k of l'
//   is bit k of (l ^ b) xor a function of the lower bits only. Kept as bit planes (bit k
//   of 64 consecutive bytes in one 64-bit word), each plane is thus the running xor of a
//   word computed from the planes below it: eight prefix xors per 64 bytes.
//
// Four 64-byte blocks go side by side in the four lanes of a 256-bit register; a block's
// starting low byte comes from the block before it through the parity of each plane.
// Within one pass, plane k waits for plane k - 1; a pass waits for the pass before it
// only through each plane's bit after it, so consecutive passes are interleaved plane by
// plane.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "memory/uncached_copy.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSNET_WIDE_HASH 1
#include <immintrin.h>
#else
#define TESSNET_WIDE_HASH 0
#endif

namespace tessnet::v2 {

#if TESSNET_WIDE_HASH
namespace {

constexpr std::size_t kPassBytes = 256;
// Passes taken side by side (see hash_group): four hide the chain through the planes;
// more bring no more on the processors measured.
constexpr int kGroupPasses = 4;

struct WideHashTables {
    std::uint32_t power[kPassBytes + 1];          // P^t
    std::uint32_t inverse_power[kPassBytes + 1];  // P^-t: a short last pass is scaled back
    // P^(256 - i) = low + 65536 * high, both halves signed, for 16-bit multiply-adds.
    alignas(32) std::int16_t weight_low[kPassBytes];
    alignas(32) std::int16_t weight_high[kPassBytes];
    // Index: the lanes' plane parities (4 bits) and the pass's starting bit (bit 4); each
    // lane gets all ones when its block starts with the bit set.
    alignas(32) std::uint64_t lane_start[32][4];

    constexpr WideHashTables() {
        power[0] = 1;
        for (std::size_t t = 1; t <= kPassBytes; ++t) power[t] = power[t - 1] * kFnv1a32Prime;
        std::uint32_t inverse = 1;  // P is odd: Newton's steps reach its inverse mod 2^32
        for (int i = 0; i < 5; ++i) inverse *= 2 - kFnv1a32Prime * inverse;
        inverse_power[0] = 1;
        for (std::size_t t = 1; t <= kPassBytes; ++t) {
            inverse_power[t] = inverse_power[t - 1] * inverse;
        }
        for (std::size_t i = 0; i < kPassBytes; ++i) {
            const std::uint32_t w = power[kPassBytes - i];
            const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(w));
            weight_low[i] = low;
            weight_high[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(
                (w - static_cast<std::uint32_t>(static_cast<std::int32_t>(low))) >> 16));
        }
        for (unsigned index = 0; index < 32; ++index) {
            unsigned bit = index >> 4;
            for (unsigned lane = 0; lane < 4; ++lane) {
                lane_start[index][lane] = bit != 0 ? ~std::uint64_t{0} : 0;
                bit ^= (index >> lane) & 1;
            }
        }
    }
};

// Built by the compiler: the chain reads the table once per plane, and a table built on first
// use would cost a guarded call there each time.
const WideHashTables& tables() {
    static constexpr WideHashTables t;
    return t;
}

#define TESSNET_PASS_TARGET __attribute__((target("avx2")))
#define TESSNET_PASS_CARRYLESS 0
#define TESSNET_PASS_LANE_STARTS 0
namespace avx2 {
#include "libtessnet_ffi/wire/frame_hash_pass.inc"
}  // namespace avx2
#undef TESSNET_PASS_TARGET

#define TESSNET_PASS_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq,gfni")))
#undef TESSNET_PASS_CARRYLESS
#define TESSNET_PASS_CARRYLESS 1
namespace carryless {
#include "libtessnet_ffi/wire/frame_hash_pass.inc"
}  // namespace carryless
#undef TESSNET_PASS_TARGET

#define TESSNET_PASS_TARGET \
    __attribute__((target("avx2,pclmul,vpclmulqdq,gfni,avx512f,avx512vl,avx512bw")))
#undef TESSNET_PASS_LANE_STARTS
#define TESSNET_PASS_LANE_STARTS 1
namespace wide_registers {
#include "libtessnet_ffi/wire/frame_hash_pass.inc"
}  // namespace wide_registers
#undef TESSNET_PASS_TARGET
#undef TESSNET_PASS_CARRYLESS
#undef TESSNET_PASS_LANE_STARTS

// gcc 12 takes the deliberately undefined source operand inside its own 512-bit
// intrinsics for an uninitialised value.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "libtessnet_ffi/wire/frame_hash_wide_vectors.inc"
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool cpu_has(WideHashPath path) {
    switch (path) {
        case WideHashPath::chain: return true;
        case WideHashPath::avx2: return __builtin_cpu_supports("avx2");
        case WideHashPath::carryless:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                   __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("gfni");
        case WideHashPath::wide_registers:
            return cpu_has(WideHashPath::carryless) && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
        case WideHashPath::wide_vectors:
            return cpu_has(WideHashPath::wide_registers) && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vnni");
    }
    return false;
}

WideHashPath best_path() {
    static const WideHashPath path =
        cpu_has(WideHashPath::wide_vectors)     ? WideHashPath::wide_vectors
        : cpu_has(WideHashPath::wide_registers) ? WideHashPath::wide_registers
        : cpu_has(WideHashPath::carryless)      ? WideHashPath::carryless
        : cpu_has(WideHashPath::avx2)           ? WideHashPath::avx2
                                                : WideHashPath::chain;
    return path;
}

}  // namespace
#endif

bool wide_hash_path_available(WideHashPath path) noexcept {
#if TESSNET_WIDE_HASH
    return cpu_has(path);
#else
    return path == WideHashPath::chain;
#endif
}

namespace {

// On a path the processor has.
std::uint32_t hash_on(WideHashPath path, const std::uint8_t* data, std::size_t size,
                      std::uint32_t hash) noexcept {
    if (data == nullptr || size == 0) return hash;
#if TESSNET_WIDE_HASH
    switch (path) {
        case WideHashPath::wide_vectors: return wide_vectors::hash_wide(data, size, hash);
        case WideHashPath::wide_registers: return wide_registers::hash_wide(data, size, hash);
        case WideHashPath::carryless: return carryless::hash_wide(data, size, hash);
        case WideHashPath::avx2: return avx2::hash_wide(data, size, hash);
        case WideHashPath::chain: break;
    }
#endif
    return fnv1a32_chain(data, size, hash);
}

}  // namespace

std::uint32_t fnv1a32_wide_on(WideHashPath path, const std::uint8_t* data, std::size_t size,
                              std::uint32_t hash) noexcept {
    return hash_on(wide_hash_path_available(path) ? path : WideHashPath::chain, data, size, hash);
}

std::uint32_t fnv1a32_wide(const std::uint8_t* data, std::size_t size,
                           std::uint32_t hash) noexcept {
#if TESSNET_WIDE_HASH
    // The best path is known to be there: no processor check on every call.
    return hash_on(best_path(), data, size, hash);
#else
    return fnv1a32_chain(data, size, hash);
#endif
}

std::uint32_t fnv1a32_copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t size,
                           std::uint32_t hash) noexcept {
#if TESSNET_WIDE_HASH
    // Only the AVX2 pass has a copying form: the others' processors were not at hand to
    // measure one.
    if (size >= kWideHashMinBytes && best_path() == WideHashPath::avx2) {
        return avx2::hash_copy_wide(dst, src, size, hash);
    }
#endif
    if (size != 0) std::memcpy(dst, src, size);
    return fnv1a32(src, size, hash);
}

std::uint32_t fnv1a32_copy_uncached(std::uint8_t* dst, const std::uint8_t* src,
                                    std::size_t size, std::uint32_t hash) noexcept {
    // Well inside the first-level cache, and long enough for the wide pass.
    constexpr std::size_t kPiece = 16'384;
    for (std::size_t at = 0, n = 0; at < size; at += n) {
        // Pieces end on the destination's line boundaries: no line is written in parts.
        n = std::min(kPiece - reinterpret_cast<std::uintptr_t>(dst + at) % 64, size - at);
        vantor::memory::copy_uncached(dst + at, src + at, n);
        hash = fnv1a32(src + at, n, hash);
    }
    return hash;
}

}  // namespace tessnet::v2
