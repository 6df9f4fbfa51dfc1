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

// The bounded reading keeps the entries in front that fit both bounds, still checks every
// entry, tells how many the list holds, and allocates only for what it keeps: a list of
// 65,535 ids of 128 bytes (8 MiB) costs a few kilobytes.
TEST(ProfileListDecoding, TheBoundedReadingKeepsAFittingPrefixOnly) {
    const ProfileDescriptor small{"a", 1, 0, "ab"};           // 3 bytes of id and label
    const ProfileDescriptor big{"b", 1, 0, std::string(100, 'l')};  // 101
    struct Case {
        const char* name;
        std::vector<ProfileDescriptor> list;
        std::size_t entries;
        std::size_t bytes;
        std::size_t kept;
    };
    const Case cases[] = {
        {"all fit", {small, small}, 32, 1000, 2},
        {"the entry bound", {small, small, small}, 2, 1000, 2},
        {"the byte bound", {small, big, small}, 32, 104, 2},
        {"a prefix only, nothing after a misfit", {small, big, small}, 32, 50, 1},
        {"nothing kept", {big}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<ProfileDescriptor> out;
        std::size_t listed = 0;
        ASSERT_TRUE(decode_profile_list(encode_profile_list(c.list), c.entries, c.bytes, &out, &listed)) << c.name;
        EXPECT_EQ(listed, c.list.size()) << c.name;
        EXPECT_EQ(out, std::vector<ProfileDescriptor>(c.list.begin(), c.list.begin() + static_cast<long>(c.kept)))
            << c.name;
    }
    // An entry past the bounds is still checked.
    Bytes with_broken_tail = encode_profile_list({small, small});
    const Bytes tail = encode_profile_list({small});
    with_broken_tail[0] = 3;
    with_broken_tail.insert(with_broken_tail.end(), tail.begin() + 2, tail.end());
    with_broken_tail[with_broken_tail.size() - 8] = 0;  // the tail's major: 0
    std::vector<ProfileDescriptor> out{small};
    std::size_t listed = 7;
    EXPECT_FALSE(decode_profile_list(with_broken_tail, 1, 100, &out, &listed));
    EXPECT_EQ(out, std::vector<ProfileDescriptor>{small});
    EXPECT_EQ(listed, 7u);

    std::vector<ProfileDescriptor> huge(65'535, ProfileDescriptor{std::string(128, 'p'), 1, 0, ""});
    const Bytes payload = encode_profile_list(huge);
    ASSERT_GT(payload.size(), 8'000'000u);
    probe_largest = 0;
    probe_armed = true;
    const bool decoded = decode_profile_list(payload, 32, 16'384, &out, &listed);
    probe_armed = false;
    EXPECT_TRUE(decoded);
    EXPECT_EQ(listed, 65'535u);
    EXPECT_EQ(out.size(), 32u);
    EXPECT_LT(probe_largest, 8'192u);
}

}  // namespace
}  // namespace tessnet::v2
