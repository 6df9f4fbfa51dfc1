/*
 * Pins where each conversion stops reading and what malformed bytes turn into.
 */
#include "tessnet/v2/c_text.hpp"

#include <gtest/gtest.h>

namespace tessnet::v2 {
namespace {

TEST(CText, BufferStopsAtTheFirstNulOrItsEnd) {
    const char peer_record[8] = {'t', 'c', 'p', '\0', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(c_buffer(peer_record, sizeof peer_record), "tcp");
    const char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(c_buffer(full, sizeof full), "abc");
    // C3 opens a two-byte sequence that 28 cannot continue, so C3 alone becomes U+FFFD and the '('
    // survives.
    const char bad[3] = {'\xC3', '\x28', '\0'};
    EXPECT_EQ(c_buffer(bad, sizeof bad), "\xEF\xBF\xBD(");
    EXPECT_EQ(c_buffer(nullptr, 5), "");
}

TEST(CText, BorrowedViews) {
    EXPECT_EQ(copy_string({nullptr, 4}), "");
    EXPECT_EQ(copy_string({"abc", 0}), "");
    // The size ends the text, not the literal's NUL.
    EXPECT_EQ(copy_string({"abc", 2}), "ab");
    EXPECT_EQ(copy_string({"\xFF" "A", 2}), "\xEF\xBF\xBD" "A");
}

}  // namespace
}  // namespace tessnet::v2
