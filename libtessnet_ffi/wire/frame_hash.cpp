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

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSNET_WIDE_HASH 1
#include <immintrin.h>
#endif

namespace tessnet::v2 {

#if TESSNET_WIDE_HASH
namespace {

constexpr std::size_t kPassBytes = 256;

struct WideHashTables {
    std::uint32_t power[kPassBytes + 1];          // P^t
    std::uint32_t inverse_power[kPassBytes + 1];  // P^-t: a short last pass is scaled back
    // P^(256 - i) = low + 65536 * high, both halves signed, for 16-bit multiply-adds.
    alignas(32) std::int16_t weight_low[kPassBytes];
    alignas(32) std::int16_t weight_high[kPassBytes];
    // Index: the lanes' plane parities (4 bits) and the pass's starting bit (bit 4); each
    // lane gets all ones when its block starts with the bit set.
    alignas(32) std::uint64_t lane_start[32][4];

    WideHashTables() {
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

const WideHashTables& tables() {
    static const WideHashTables t;
    return t;
}

#define TESSNET_AVX2 __attribute__((target("avx2")))

TESSNET_AVX2 inline __m256i majority(__m256i a, __m256i b, __m256i c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_xor_si256(a, b)));
}

TESSNET_AVX2 inline __m256i running_xor(__m256i g) {
    g = _mm256_xor_si256(g, _mm256_slli_epi64(g, 1));
    g = _mm256_xor_si256(g, _mm256_slli_epi64(g, 2));
    g = _mm256_xor_si256(g, _mm256_slli_epi64(g, 4));
    g = _mm256_xor_si256(g, _mm256_slli_epi64(g, 8));
    g = _mm256_xor_si256(g, _mm256_slli_epi64(g, 16));
    return _mm256_xor_si256(g, _mm256_slli_epi64(g, 32));
}

// Transposes the 8x8 bit matrix in each 64-bit lane (one byte a row).
TESSNET_AVX2 inline __m256i transpose_bits(__m256i x) {
    __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 7)),
                                 _mm256_set1_epi64x(0x00AA00AA00AA00AALL));
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 7)));
    t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 14)),
                         _mm256_set1_epi64x(0x0000CCCC0000CCCCLL));
    x = _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 14)));
    t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, 28)),
                         _mm256_set1_epi64x(0x00000000F0F0F0F0LL));
    return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, 28)));
}

// One pass over 256 bytes: returns h * P^256 + sum(d_i * P^(256 - i)). `starts` holds the
// low byte's bits before the pass, one per plane, and afterwards the bits after it.
TESSNET_AVX2 std::uint32_t hash_pass(std::uint32_t h, unsigned* starts, const std::uint8_t* data) {
    const WideHashTables& t = tables();
    alignas(32) std::uint64_t planes[8][4];
#pragma GCC unroll 4
    for (int block = 0; block < 4; ++block) {
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 64 * block));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 64 * block + 32));
#pragma GCC unroll 8
        for (int k = 7; k >= 0; --k) {
            const auto m0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v0));
            const auto m1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v1));
            planes[k][block] = m0 | (std::uint64_t{m1} << 32);
            v0 = _mm256_add_epi8(v0, v0);
            v1 = _mm256_add_epi8(v1, v1);
        }
    }

    // l' = (y * 0x93) mod 256 with y = l ^ b, as 3y + ((9y) << 4): carries of 3y, of 9y
    // and of their sum, plane by plane.
    const __m256i zero = _mm256_setzero_si256();
    __m256i low_and_byte[8];  // l & b: d = b - 2 (l & b)
    __m256i y[8];
    __m256i nine_y[4];
    __m256i carry3 = zero;
    __m256i carry9 = zero;
    __m256i carry_sum = zero;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[k]));
        const __m256i shifted9 = k >= 4 ? nine_y[k - 4] : zero;
        const __m256i y_below = k >= 1 ? y[k - 1] : zero;
        const __m256i step = _mm256_xor_si256(_mm256_xor_si256(b, y_below),
                                              _mm256_xor_si256(_mm256_xor_si256(carry3, shifted9),
                                                               carry_sum));
        const __m256i run = running_xor(step);
        const auto parities =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(run)));
        const unsigned start = starts[k];
        starts[k] = start ^ static_cast<unsigned>(__builtin_parity(parities));
        const __m256i lane_start = _mm256_load_si256(
            reinterpret_cast<const __m256i*>(t.lane_start[parities | (start << 4)]));
        const __m256i l = _mm256_xor_si256(_mm256_slli_epi64(run, 1), lane_start);
        const __m256i yk = _mm256_xor_si256(l, b);
        low_and_byte[k] = _mm256_and_si256(l, b);
        y[k] = yk;
        const __m256i half = _mm256_xor_si256(yk, y_below);
        const __m256i three_y = _mm256_xor_si256(half, carry3);
        carry3 = _mm256_or_si256(_mm256_and_si256(yk, y_below), _mm256_and_si256(carry3, half));
        if (k <= 3) {
            const __m256i y_three_below = k >= 3 ? y[k - 3] : zero;
            nine_y[k] = _mm256_xor_si256(_mm256_xor_si256(yk, y_three_below), carry9);
            carry9 = majority(yk, y_three_below, carry9);
        }
        if (k >= 4) carry_sum = majority(three_y, shifted9, carry_sum);
    }

    // The planes of l & b back to bytes: a byte transpose (a lane per block), then a bit
    // transpose in each 64-bit lane. The low 128 bits hold blocks 0 and 1, the high ones 2
    // and 3.
    const __m256i* p = low_and_byte;
    const __m256i a01 = _mm256_unpacklo_epi8(p[0], p[1]), b01 = _mm256_unpackhi_epi8(p[0], p[1]);
    const __m256i a23 = _mm256_unpacklo_epi8(p[2], p[3]), b23 = _mm256_unpackhi_epi8(p[2], p[3]);
    const __m256i a45 = _mm256_unpacklo_epi8(p[4], p[5]), b45 = _mm256_unpackhi_epi8(p[4], p[5]);
    const __m256i a67 = _mm256_unpacklo_epi8(p[6], p[7]), b67 = _mm256_unpackhi_epi8(p[6], p[7]);
    const __m256i al03 = _mm256_unpacklo_epi16(a01, a23), ah03 = _mm256_unpackhi_epi16(a01, a23);
    const __m256i al47 = _mm256_unpacklo_epi16(a45, a67), ah47 = _mm256_unpackhi_epi16(a45, a67);
    const __m256i bl03 = _mm256_unpacklo_epi16(b01, b23), bh03 = _mm256_unpackhi_epi16(b01, b23);
    const __m256i bl47 = _mm256_unpacklo_epi16(b45, b67), bh47 = _mm256_unpackhi_epi16(b45, b67);
    const __m256i ag01 = transpose_bits(_mm256_unpacklo_epi32(al03, al47));
    const __m256i ag23 = transpose_bits(_mm256_unpackhi_epi32(al03, al47));
    const __m256i ag45 = transpose_bits(_mm256_unpacklo_epi32(ah03, ah47));
    const __m256i ag67 = transpose_bits(_mm256_unpackhi_epi32(ah03, ah47));
    const __m256i bg01 = transpose_bits(_mm256_unpacklo_epi32(bl03, bl47));
    const __m256i bg23 = transpose_bits(_mm256_unpackhi_epi32(bl03, bl47));
    const __m256i bg45 = transpose_bits(_mm256_unpacklo_epi32(bh03, bh47));
    const __m256i bg67 = transpose_bits(_mm256_unpackhi_epi32(bh03, bh47));
    const __m256i masked[8] = {
        _mm256_permute2x128_si256(ag01, ag23, 0x20), _mm256_permute2x128_si256(ag45, ag67, 0x20),
        _mm256_permute2x128_si256(bg01, bg23, 0x20), _mm256_permute2x128_si256(bg45, bg67, 0x20),
        _mm256_permute2x128_si256(ag01, ag23, 0x31), _mm256_permute2x128_si256(ag45, ag67, 0x31),
        _mm256_permute2x128_si256(bg01, bg23, 0x31), _mm256_permute2x128_si256(bg45, bg67, 0x31),
    };

    __m256i sum_low = zero;
    __m256i sum_high = zero;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * r));
        const __m256i c = masked[r];
        const __m256i c0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(c));
        const __m256i c1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1));
        const __m256i d0 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)),
                                            _mm256_add_epi16(c0, c0));
        const __m256i d1 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)),
                                            _mm256_add_epi16(c1, c1));
        const auto* wl = reinterpret_cast<const __m256i*>(t.weight_low + 32 * r);
        const auto* wh = reinterpret_cast<const __m256i*>(t.weight_high + 32 * r);
        sum_low = _mm256_add_epi32(sum_low, _mm256_add_epi32(_mm256_madd_epi16(d0, wl[0]),
                                                             _mm256_madd_epi16(d1, wl[1])));
        sum_high = _mm256_add_epi32(sum_high, _mm256_add_epi32(_mm256_madd_epi16(d0, wh[0]),
                                                               _mm256_madd_epi16(d1, wh[1])));
    }
    const __m256i sum = _mm256_add_epi32(sum_low, _mm256_slli_epi32(sum_high, 16));
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return h * t.power[kPassBytes] + static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

TESSNET_AVX2 std::uint32_t hash_wide(const std::uint8_t* data, std::size_t size, std::uint32_t h) {
    unsigned starts[8];
    for (unsigned k = 0; k < 8; ++k) starts[k] = (h >> k) & 1;
    for (; size >= kPassBytes; data += kPassBytes, size -= kPassBytes) {
        h = hash_pass(h, starts, data);
    }
    if (size == 0) return h;
    // Zero bytes after the end add nothing to the sum (d = 0); the pass is then scaled
    // back by the bytes it did not have.
    alignas(32) std::uint8_t last[kPassBytes] = {};
    std::memcpy(last, data, size);
    return hash_pass(h, starts, last) * tables().inverse_power[kPassBytes - size];
}

bool has_avx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

}  // namespace
#endif

std::uint32_t fnv1a32_wide(const std::uint8_t* data, std::size_t size,
                           std::uint32_t hash) noexcept {
#if TESSNET_WIDE_HASH
    if (data != nullptr && size > 0 && has_avx2()) return hash_wide(data, size, hash);
#endif
    return fnv1a32_chain(data, size, hash);
}

}  // namespace tessnet::v2
