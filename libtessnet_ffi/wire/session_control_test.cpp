#include "libtessnet_ffi/wire/session_control.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// The largest single allocation of this thread while armed: a decoder must not reserve
// for a count that the bytes it was given cannot hold.
namespace {

thread_local bool probe_armed = false;
thread_local std::size_t probe_largest = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (probe_armed && size > probe_largest) probe_largest = size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessnet::v2 {
namespace {

std::size_t largest_allocation_decoding(const Bytes& payload) {
    std::vector<ProfileDescriptor> out;
    probe_largest = 0;
    probe_armed = true;
    const bool decoded = decode_profile_list(payload, &out);
    probe_armed = false;
    EXPECT_FALSE(decoded);
    return probe_largest;
}

TEST(ProfileListDecoding, ACountBeyondTheBytesLeftReservesNothing) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"the count alone", {0xFF, 0xFF}},
        {"the count and one short entry", {0xFF, 0xFF, 0x01, 0x00, 'x', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"two announced, room for one", {0x02, 0x00, 0x01, 0x00, 'x', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_LT(largest_allocation_decoding(c.payload), 1024u) << c.name;
    }
}

TEST(ProfileListDecoding, TheSmallestEntriesStillDecode) {
    const std::vector<ProfileDescriptor> smallest = {{"x", 1, 0, ""}, {"y", 2, 3, ""}};
    std::vector<ProfileDescriptor> out;
    ASSERT_TRUE(decode_profile_list(encode_profile_list(smallest), &out));
    EXPECT_EQ(out, smallest);
}

}  // namespace
}  // namespace tessnet::v2
