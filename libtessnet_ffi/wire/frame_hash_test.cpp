#include "libtessnet_ffi/wire/frame_hash.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "memory/uncached_copy.hpp"

namespace tessnet::v2 {
namespace {

// The definition itself, one byte at a time.
std::uint32_t fnv1a32_reference(const std::uint8_t* data, std::size_t size, std::uint32_t hash) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnv1a32Prime;
    return hash;
}

constexpr WideHashPath kWidePaths[] = {WideHashPath::avx2, WideHashPath::carryless,
                                       WideHashPath::wide_registers, WideHashPath::wide_vectors};

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

TEST(FrameHash, EveryLengthAndStartMatchesTheByteChain) {
    const std::vector<std::uint8_t> data = random_bytes(9000, 22);
    const std::uint32_t starts[] = {kFnv1a32Basis, 0, 0xFFFFFFFFu, 0x000000FFu, 0x12345600u};
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 1100; ++size) sizes.push_back(size);
    // Around the groups of passes the wide paths take side by side (1 KiB and 2 KiB) and
    // the passes left after them.
    for (const std::size_t size : {1535, 1536, 1537, 2047, 2048, 2049, 2303, 2560, 2561, 3071,
                                   4095, 4096, 4097, 4607, 6143, 8191, 8192, 8193}) {
        sizes.push_back(size);
    }
    for (const std::size_t size : sizes) {
        for (const std::uint32_t start : starts) {
            // An odd offset as well, so the loads are not aligned.
            const std::uint8_t* at = data.data() + (size % 7);
            const std::uint32_t expected = fnv1a32_reference(at, size, start);
            ASSERT_EQ(fnv1a32_wide(at, size, start), expected) << size << " " << start;
            for (const WideHashPath path : kWidePaths) {
                ASSERT_EQ(fnv1a32_wide_on(path, at, size, start), expected)
                    << size << " " << start << " path " << static_cast<int>(path);
            }
            ASSERT_EQ(fnv1a32(at, size, start), expected) << size << " " << start;
            ASSERT_EQ(fnv1a32_chain(at, size, start), expected) << size << " " << start;
        }
    }
}

// Input that ends where readable memory ends: a pass must read nothing past the last byte,
// whatever the length and the alignment of the start.
TEST(FrameHash, InputEndingAtAnUnreadablePage) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(map);
    ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
    const std::vector<std::uint8_t> data = random_bytes(page, 7);
    std::memcpy(base, data.data(), page);
    for (std::size_t size = 1; size <= 600; ++size) {
        const std::uint8_t* at = base + page - size;
        const std::uint32_t expected = fnv1a32_reference(at, size, kFnv1a32Basis);
        for (const WideHashPath path : kWidePaths) {
            ASSERT_EQ(fnv1a32_wide_on(path, at, size), expected)
                << size << " path " << static_cast<int>(path);
        }
        ASSERT_EQ(fnv1a32(at, size), expected) << size;
        std::uint8_t copy[600];
        ASSERT_EQ(fnv1a32_copy(copy, at, size), expected) << size;
    }
    ::munmap(map, 2 * page);
}

TEST(FrameHash, UniformAndLargeInputs) {
    struct Case {
        std::size_t size;
        std::uint8_t fill;  // 0 and 0xFF drive every carry one way
        bool random;
    };
    const Case cases[] = {
        {256, 0x00, false}, {256, 0xFF, false}, {4096, 0x00, false}, {4096, 0xFF, false},
        {4099, 0x80, false}, {(1u << 20) + 37, 0, true}, {(16u << 20) + 4, 0, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> data =
            c.random ? random_bytes(c.size, c.size) : std::vector<std::uint8_t>(c.size, c.fill);
        const std::uint32_t expected = fnv1a32_reference(data.data(), data.size(), kFnv1a32Basis);
        EXPECT_EQ(fnv1a32(data.data(), data.size()), expected) << c.size;
        for (const WideHashPath path : kWidePaths) {
            EXPECT_EQ(fnv1a32_wide_on(path, data.data(), data.size()), expected)
                << c.size << " path " << static_cast<int>(path);
        }
    }
}

// Each copy holds the source's bytes and returns their chain from any start, around the
// passes and groups of the wide pass, the lines and pieces of the uncached copy, and past
// them; nothing around the copy is written, wherever the destination starts in its line.
TEST(FrameHash, CopiesMatchACopyAndTheByteChain) {
    const std::size_t sizes[] = {0,    1,     159,   160,   255,          256,   257,
                                 1023, 1024,  4097,  16383, 16384,        16385, 3 * 16384 + 5,
                                 (1u << 20) + 3};
    const std::uint32_t starts[] = {kFnv1a32Basis, 0, 0xFFFFFFFFu, 0x12345600u};
    const std::size_t offsets[] = {1, 16, 63, 64};
    struct Copy {
        const char* name;
        std::uint32_t (*copy)(std::uint8_t*, const std::uint8_t*, std::size_t, std::uint32_t);
    };
    const Copy copies[] = {
        {"fnv1a32_copy", [](std::uint8_t* d, const std::uint8_t* s, std::size_t n,
                            std::uint32_t h) { return fnv1a32_copy(d, s, n, h); }},
        {"fnv1a32_copy_uncached", [](std::uint8_t* d, const std::uint8_t* s, std::size_t n,
                                     std::uint32_t h) { return fnv1a32_copy_uncached(d, s, n, h); }},
        {"copy_uncached, then the chain",
         [](std::uint8_t* d, const std::uint8_t* s, std::size_t n, std::uint32_t h) {
             vantor::memory::copy_uncached(d, s, n);
             return fnv1a32_chain(d, n, h);
         }},
    };
    const std::vector<std::uint8_t> data = random_bytes((1u << 20) + 8, 31);
    constexpr std::uint8_t kUntouched = 0xA5;
    constexpr std::size_t kGuardBytes = 64;
    for (const Copy& copy : copies) {
        for (const std::size_t size : sizes) {
            // An odd source offset, so that the loads are not aligned either.
            const std::uint8_t* source = data.data() + 3;
            std::vector<std::uint8_t> expected(size);
            if (size != 0) std::memcpy(expected.data(), source, size);
            for (const std::size_t offset : offsets) {
                for (const std::uint32_t start : starts) {
                    std::vector<std::uint8_t> out(128 + size + kGuardBytes, kUntouched);
                    // From a line's start, whatever the vector's own alignment.
                    const auto misalign = reinterpret_cast<std::uintptr_t>(out.data()) % 64;
                    const std::size_t at = (64 - misalign) % 64 + offset;
                    ASSERT_EQ(copy.copy(out.data() + at, source, size, start),
                              fnv1a32_chain(expected.data(), size, start))
                        << copy.name << " " << size << " " << offset << " " << start;
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + at))
                        << copy.name << " " << size << " " << offset;
                    ASSERT_TRUE(std::all_of(out.begin(), out.begin() + at,
                                            [](std::uint8_t b) { return b == kUntouched; }))
                        << copy.name << " " << size << " " << offset;
                    ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(at + size),
                                            out.end(), [](std::uint8_t b) { return b == kUntouched; }))
                        << copy.name << " " << size << " " << offset;
                }
            }
        }
    }
}

// Where a pass is missing, the result is still the chain's; this machine's passes are the
// ones the library uses.
TEST(FrameHash, EachPathIsAvailableOrFallsBack) {
    EXPECT_TRUE(wide_hash_path_available(WideHashPath::chain));
    const std::uint8_t a = 'a';
    for (const WideHashPath path : {WideHashPath::chain, WideHashPath::avx2, WideHashPath::carryless,
                                    WideHashPath::wide_registers, WideHashPath::wide_vectors}) {
        EXPECT_EQ(fnv1a32_wide_on(path, &a, 1), 0xE40C292Cu) << static_cast<int>(path);
    }
}

TEST(FrameHash, KnownValuesAndEmptyInput) {
    const std::uint8_t a = 'a';
    EXPECT_EQ(fnv1a32_wide(&a, 1), 0xE40C292Cu);
    EXPECT_EQ(fnv1a32_wide(nullptr, 0), kFnv1a32Basis);
    EXPECT_EQ(fnv1a32(nullptr, 0), kFnv1a32Basis);
}

}  // namespace
}  // namespace tessnet::v2
