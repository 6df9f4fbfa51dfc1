/*
 * Exercises Reader and Writer on short hand-written byte arrays, apart from any payload format.
 * The cases pin byte order, untouched outputs after failed reads, and which error a chain of
 * writes reports.
 */
#include "tessnet_monitor/protocol/codec.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::protocol {
namespace {

TEST(Reader, FailedReadsYieldNothingAndLeaveTheOutputAlone) {
    const Bytes bytes = {0x05, 0x00, 'a', 'b'};  // a text that claims five bytes
    Reader r(bytes);
    std::string out = "kept";
    EXPECT_FALSE(r.text(out));
    EXPECT_EQ(out, "kept");
    std::uint64_t big = 9;
    EXPECT_FALSE(Reader(ByteSpan(bytes.data(), 3)).u64(big));
    EXPECT_EQ(big, 9u);
    bool flag = true;
    const Bytes two = {2};
    EXPECT_FALSE(Reader(two).boolean(flag));
    EXPECT_TRUE(flag);
}

TEST(Reader, NumbersAreLittleEndianAndBytesRunsAreU32Counted) {
    // 01 02 reads as 0x0201, the next four bytes as 0x06050403, then 07. The run's length 02 00 00
    // 00 covers AA BB and ends the input.
    const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB};
    Reader r(bytes);
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    std::uint8_t c = 0;
    Bytes run;
    ASSERT_TRUE(r.u16(a) && r.u32(b) && r.byte(c) && r.bytes(run));
    EXPECT_EQ(a, 0x0201);
    EXPECT_EQ(b, 0x06050403u);
    EXPECT_EQ(c, 0x07);
    EXPECT_EQ(run, (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(r.at_end());
}

TEST(Writer, FirstErrorWinsAndNothingPartialComesOut) {
    Writer w;
    // The list fails first at 70000 items. The text is too long as well, so an error that replaced
    // the first would show up as text_exceeds_u16.
    w.text("ok").list(std::vector<int>(70000), [](Writer& ww, int) { ww.byte(0); })
        .text(std::string(70000, 'x'));
    auto out = std::move(w).finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), WriteError::list_exceeds_u16);
}

TEST(Writer, MapsAreWrittenInAscendingKeyOrder) {
    Writer w;
    w.map({{"b", "1"}, {"a", "2"}});
    auto out = std::move(w).finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (Bytes{0x02, 0x00, 0x01, 0x00, 'a', 0x01, 0x00, '2', 0x01, 0x00, 'b', 0x01, 0x00, '1'}));
}

}  // namespace
}  // namespace tessnet_monitor::protocol
