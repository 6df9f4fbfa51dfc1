/*
 * Checks the configuration byte writer and reader at their limits and on refusals. Integer layouts
 * are compared with literal bytes, which catches a change made to both sides alike that a round
 * trip would let through. Some readers start at a chosen offset, to leave one byte too few or to
 * stand past the end.
 */
#include "libtessnet_ffi/wire/configuration_buffer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ConfigurationBufferWriter, IntegersAndDoublesAreLittleEndian) {
    BufferWriter w;
    w.write_u8(0xAB);
    w.write_u16(0x0102);
    w.write_u64(0x0102030405060708);
    w.write_double(1.0);
    // 1 + 2 + 8 + 8 bytes. 1.0 has the bit pattern 0x3FF0000000000000, so F0 3F comes last.
    EXPECT_EQ(w.bytes,
              (Bytes{0xAB, 0x02, 0x01, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_TRUE(w.ok);
}

TEST(ConfigurationBufferWriter, TextLimitLatches) {
    BufferWriter w;
    w.write_string(std::string(1024, 't'));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.bytes.size(), 1026u);
    // 1024 is 0x0400, low byte first.
    EXPECT_EQ(w.bytes[0], 0x00);
    EXPECT_EQ(w.bytes[1], 0x04);
    w.write_string(std::string(1025, 't'));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.bytes.size(), 1026u);  // nothing of the refused text
    // A text within the limit is still appended, yet ok stays false.
    w.write_string("x");
    EXPECT_FALSE(w.ok);
}

TEST(ConfigurationBufferReader, ReadsWhatRemainsAndNoMore) {
    const Bytes data = {0x07, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0x80};
    BufferReader r{&data};
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint64_t u64 = 0;
    ASSERT_TRUE(r.read_u8(&u8));
    ASSERT_TRUE(r.read_u16(&u16));
    EXPECT_EQ(u8, 0x07);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(r.offset, 3u);
    BufferReader short_by_one{&data, 4};
    EXPECT_FALSE(short_by_one.read_u64(&u64));  // seven bytes left
    ASSERT_TRUE(r.read_u64(&u64));
    // The first byte lands lowest and the 0x80 at the top.
    EXPECT_EQ(u64, 0x8000000000000001);
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.read_u8(&u8));
}

TEST(ConfigurationBufferReader, DoublesKeepTheirBitPattern) {
    const std::uint64_t nan_bits = 0x7FF8000000000123;
    BufferWriter w;
    w.write_double(std::bit_cast<double>(nan_bits));
    w.write_double(-0.0);
    BufferReader r{&w.bytes};
    double nan = 0.0;
    double negative_zero = 1.0;
    ASSERT_TRUE(r.read_double(&nan));
    ASSERT_TRUE(r.read_double(&negative_zero));
    // NaN is unequal to itself and -0.0 equals 0.0, so the bits and the sign are compared instead
    // of the values.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(nan), nan_bits);
    EXPECT_TRUE(std::signbit(negative_zero));
}

TEST(ConfigurationBufferReader, PeerTextsMayBeLongerThanOurs) {
    BufferWriter w;
    // write_string would refuse 2000 bytes, so the length and the text are put in by hand.
    w.write_u16(2000);
    w.bytes.insert(w.bytes.end(), 2000, 'p');
    BufferReader r{&w.bytes};
    std::string text;
    ASSERT_TRUE(r.read_string(&text));
    EXPECT_EQ(text, std::string(2000, 'p'));
    EXPECT_TRUE(r.at_end());
}

TEST(ConfigurationBufferReader, RefusalsStoreNothing) {
    // Announces three bytes and holds two.
    const Bytes short_text = {0x03, 0x00, 'a', 'b'};
    std::string text = "keep";
    BufferReader r{&short_text};
    EXPECT_FALSE(r.read_string(&text));
    EXPECT_EQ(text, "keep");
    const Bytes one = {0x01};
    BufferReader s{&one};
    // One byte is too short for the length prefix itself.
    EXPECT_FALSE(s.read_string(&text));
    BufferReader nulls{&short_text};
    EXPECT_FALSE(nulls.read_string(nullptr));
    EXPECT_FALSE(nulls.read_double(nullptr));
    EXPECT_FALSE(nulls.read_u8(nullptr));
    // Null data counts as zero bytes left.
    BufferReader no_data;
    std::uint8_t byte = 0;
    EXPECT_FALSE(no_data.read_u8(&byte));
    EXPECT_EQ(no_data.remaining(), 0u);
    // An offset beyond the end also counts as nothing left.
    BufferReader past_end{&one, 5};
    EXPECT_FALSE(past_end.read_u8(&byte));
}

}  // namespace
}  // namespace tessnet
