/*
 * Tests for the SPS reader and the two outputs built from it, the codec string and the decoder
 * configuration record. Sets are made by the stream helpers under testing, parsed with parse_sps,
 * and checked for either the decoded fields or the exact error text. The cases run from plain
 * baseline sets over cut and empty input to high-profile sets with scaling lists, where one
 * misread bit would shift what follows. Tests share no state, so each can run alone.
 */
#include "tessnet_monitor/runtime/media/rtsp/h264_sps.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/runtime/media/rtsp/testing/h264_test_stream.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

TEST(H264Sps, ReadsSizeProfileAndTimingAcrossSizes) {
    struct Case {
        std::uint32_t width, height, fps;
    };
    for (const Case c : {Case{320, 240, 30}, Case{1920, 1080, 25}, Case{1280, 720, 60}, Case{176, 144, 15}}) {
        const auto nal = testing::make_sps(c.width, c.height, c.fps);
        const auto parsed = parse_sps(nal);
        ASSERT_TRUE(std::holds_alternative<SpsInfo>(parsed)) << std::get<std::string>(parsed);
        const auto& info = std::get<SpsInfo>(parsed);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        // Profile 66 is 0x42, the constraint byte is 0xC0 and level 30 is 0x1E, which gives the
        // digits 42C01E expected below.
        EXPECT_EQ(info.profile_idc, 66);
        ASSERT_TRUE(info.frame_rate);
        // The first number is already doubled by the parser, so one tick per unit reads as 2; at
        // 30 fps the pair is (2, 60), and 60 / 2 gives the rate back.
        EXPECT_EQ(*info.frame_rate, std::pair(2U, 2 * c.fps));
        EXPECT_EQ(codec_string(info), "avc1.42C01E");
    }
}

TEST(H264Sps, TheTestStreamsSetsArePinned) {
    // Pins the helper's bytes themselves: the other tests build input and expectation from the
    // same helper, so a change in it could otherwise pass unnoticed.
    EXPECT_EQ(vantor::testing::golden("rtsp.h264.sps_baseline_320x240_30fps"), testing::make_sps(320, 240, 30));
    EXPECT_EQ(vantor::testing::golden("rtsp.h264.pps"), testing::make_pps());
}

TEST(H264Sps, RefusesWhatIsNotAWholeSps) {
    const auto nal = testing::make_sps(320, 240, 30);
    EXPECT_EQ(std::get<std::string>(parse_sps(std::vector<std::uint8_t>{})), "not an H.264 SPS");
    EXPECT_EQ(std::get<std::string>(parse_sps(testing::make_pps())), "not an H.264 SPS");
    // From one byte on, the header marks the bytes as an SPS, so the error must change from the
    // wrong kind of unit to a truncated one.
    for (std::size_t size = 1; size < 6; ++size) {
        EXPECT_EQ(std::get<std::string>(parse_sps(std::span(nal).first(size))), "truncated H.264 SPS") << size;
    }
    // An SPS whose every remaining bit is zero runs an Exp-Golomb code off its end.
    std::vector<std::uint8_t> zeros{0x67, 66, 0, 30, 0, 0, 0, 0};
    EXPECT_EQ(std::get<std::string>(parse_sps(zeros)), "truncated H.264 SPS");
}

TEST(H264Sps, DecoderConfigurationRecordHoldsTheSetsAndPpsIdIsRead) {
    const auto sps = testing::make_sps(320, 240, 30);
    const auto pps = testing::make_pps();
    const auto info = std::get<SpsInfo>(parse_sps(sps));
    const auto record = decoder_configuration_record(info, sps, {pps});
    // Six fixed bytes, a two-byte length and the SPS, one byte for the PPS count, then a two-byte
    // length and the PPS. Profile 66 adds no extension at the end.
    ASSERT_EQ(record.size(), 6 + 2 + sps.size() + 1 + 2 + pps.size());
    // The low two bits of 0xFF hold 3, the NAL length size minus one; the low five bits of 0xE1
    // hold 1, the number of SPS.
    EXPECT_EQ(std::vector(record.begin(), record.begin() + 6), (std::vector<std::uint8_t>{1, 66, 0xC0, 30, 0xFF, 0xE1}));
    EXPECT_EQ(record[6] * 256 + record[7], static_cast<int>(sps.size()));
    EXPECT_EQ(record[8 + sps.size()], 1);
    EXPECT_EQ(pps_id(pps), 0U);
    EXPECT_EQ(pps_id(sps), std::nullopt);
}

// 4:4:4 coded as three colour planes: the scaling matrix still has 12 lists (it follows
// chroma_format_idc), the crop units are those of monochrome, and the decoder
// configuration record names chroma format 3.
TEST(H264Sps, SeparateColourPlanesReadTwelveScalingListsAndKeepChromaFormatThree) {
    testing::HighSps high;
    high.profile_idc = 244;
    high.chroma_format_idc = 3;
    high.separate_colour_planes = true;
    high.scaling_lists.assign(12, {});
    // Scales start from 8, so a first delta of -8 makes the next scale 0 at once.
    for (int i = 8; i < 12; ++i) high.scaling_lists[i] = {-8};  // "use the default list"
    const auto nal = testing::make_high_sps(high);
    const auto parsed = parse_sps(nal);
    ASSERT_TRUE(std::holds_alternative<SpsInfo>(parsed)) << std::get<std::string>(parsed);
    const auto& info = std::get<SpsInfo>(parsed);
    EXPECT_EQ(info.width, 1280U);
    EXPECT_EQ(info.height, 720U);
    EXPECT_EQ(info.chroma_format_idc, 3U);
    EXPECT_TRUE(info.separate_colour_planes);
    const auto record = decoder_configuration_record(info, nal, {testing::make_pps()});
    // The extension is the last four bytes, and its first holds six set bits above the chroma
    // format: 0xFC | 3 = 0xFF.
    EXPECT_EQ(record[record.size() - 4], 0xFF) << "chroma_format 3 in the high-profile extension";
}

// delta_scale is -128..127; a camera's larger value is refused, not summed into an overflow.
TEST(H264Sps, ScalingListDeltasOutOfRangeAreRefused) {
    struct Case {
        std::int64_t delta;
        const char* error;  // empty: accepted
    };
    for (const Case c : {Case{127, ""}, Case{-128, ""}, Case{128, "invalid H.264 scaling list"},
                         Case{-129, "invalid H.264 scaling list"}, Case{2147483647, "invalid H.264 scaling list"},
                         Case{-2147483647, "invalid H.264 scaling list"}}) {
        SCOPED_TRACE(c.delta);
        testing::HighSps high;
        high.scaling_lists.assign(8, {});
        // The delta, then the one in range that ends the list (the next scale becomes 0).
        const std::int64_t last = ((8 + c.delta) % 256 + 256) % 256;
        // For a delta of 127 the scale is 8 + 127 = 135, and 121 more wraps it to 0. For
        // 2147483647 it is 7, so the ending would be 249, which the next line turns into -7 to
        // stay in range.
        std::int64_t ending = (256 - last) % 256;
        if (ending > 127) ending -= 256;
        high.scaling_lists[0] = {c.delta, ending};
        const auto parsed = parse_sps(testing::make_high_sps(high));
        if (*c.error == 0) {
            ASSERT_TRUE(std::holds_alternative<SpsInfo>(parsed)) << std::get<std::string>(parsed);
            // The picture size is coded after the scaling lists, so a right width shows the reader
            // left the list at the right bit.
            EXPECT_EQ(std::get<SpsInfo>(parsed).width, 1280U);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.error);
        }
    }
}

}  // namespace
}  // namespace tessnet_monitor::runtime::rtsp
