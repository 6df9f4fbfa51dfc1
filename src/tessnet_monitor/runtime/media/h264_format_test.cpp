#include "tessnet_monitor/runtime/media/h264_format.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class T>
const T& value_of(const Outcome<T>& outcome) {
    if (const auto* error = std::get_if<RelayError>(&outcome)) ADD_FAILURE() << error->text;
    return std::get<T>(outcome);
}

std::string h264_error_of(const auto& outcome) {
    const auto* error = std::get_if<RelayError>(&outcome);
    return error ? error->text : std::string("<no error>");
}

TEST(H264Records, HeaderIsBigEndianWithTheOffsetInTwosComplement) {
    const StreamRecord record = value_of(encode_record(Bytes{1, 2, 3, 4, 5}, 33, -33, 0x07));
    EXPECT_EQ(*record, (Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x21, 0xFF, 0xFF, 0xFF, 0xDF, 0x07,
                              1, 2, 3, 4, 5}));
    EXPECT_EQ(record_duration_ms(*record), 33U);
    EXPECT_TRUE(record_is_key_frame(*record));

    const StreamRecord empty = value_of(encode_record(Bytes{}, 1000, 10000, 0x02));
    EXPECT_EQ(empty->size(), record_header_bytes);
    EXPECT_EQ(record_duration_ms(*empty), 1000U);
    EXPECT_FALSE(record_is_key_frame(*empty));
    // Too short to carry a header: counted as one nominal frame, never a key frame.
    EXPECT_EQ(record_duration_ms(Bytes{0, 0, 0}), 33U);
    EXPECT_FALSE(record_is_key_frame(Bytes(12, 0xFF)));
}

// A configuration record with one SPS (67 aa) and two PPS (68 bb, 68 cc).
const Bytes config{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x02, 0x67, 0xAA,
                   0x02, 0x00, 0x02, 0x68, 0xBB, 0x00, 0x02, 0x68, 0xCC};
// Two NAL units of an access unit: 65 01 02 and 06.
const Bytes access_unit{0, 0, 0, 3, 0x65, 0x01, 0x02, 0, 0, 0, 1, 0x06};

TEST(H264AnnexB, ParameterSetsGoInFrontOfTheUnitsOwnNalUnits) {
    EXPECT_EQ(value_of(annex_b_payload(config, access_unit, true)),
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x68, 0xCC,
                     0, 0, 0, 1, 0x65, 0x01, 0x02, 0, 0, 0, 1, 0x06}));
    EXPECT_EQ(value_of(annex_b_payload(config, access_unit, false)),
              (Bytes{0, 0, 0, 1, 0x65, 0x01, 0x02, 0, 0, 0, 1, 0x06}));
    // Without parameter sets asked for the configuration is not read at all.
    EXPECT_EQ(value_of(annex_b_payload(Bytes{}, Bytes{0, 0, 0, 0}, false)), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(value_of(annex_b_payload(config, Bytes{}, false)), Bytes{});
    const Bytes no_sets{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00};
    EXPECT_EQ(value_of(annex_b_payload(no_sets, access_unit, true)),
              value_of(annex_b_payload(no_sets, access_unit, false)));
}

// GStreamer's payloader repeats the parameter sets before every slice of a key frame. Behind
// a slice a parameter set starts the next picture for a reader, so the picture would reach
// the browser's decoder as three slivers decoded one by one, the rest of each left green.
TEST(H264AnnexB, ParameterSetsBetweenSlicesMoveInFrontOfThePicture) {
    const Bytes sliced{0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB, 0, 0, 0, 2, 0x65, 0x01,
                       0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB, 0, 0, 0, 2, 0x65, 0x02,
                       0, 0, 0, 2, 0x68, 0xDD, 0, 0, 0, 2, 0x65, 0x03, 0, 0, 0, 1, 0x0C};
    // In front: the configuration's sets, the unit's own leading ones as they came, then the
    // one new set from between the slices; the slices and the filler keep their order.
    EXPECT_EQ(value_of(annex_b_payload(config, sliced, true)),
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x68, 0xCC,
                     0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x68, 0xDD,
                     0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x65, 0x02, 0, 0, 0, 1, 0x65, 0x03,
                     0, 0, 0, 1, 0x0C}));
    EXPECT_EQ(value_of(annex_b_payload(config, sliced, false)),
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x68, 0xDD,
                     0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x65, 0x02, 0, 0, 0, 1, 0x65, 0x03,
                     0, 0, 0, 1, 0x0C}));
    // Slices of a picture that is not a key frame (type 1) count as slices too.
    const Bytes predicted{0, 0, 0, 2, 0x41, 0x01, 0, 0, 0, 2, 0x68, 0xDD, 0, 0, 0, 2, 0x41, 0x02};
    EXPECT_EQ(value_of(annex_b_payload(config, predicted, false)),
              (Bytes{0, 0, 0, 1, 0x68, 0xDD, 0, 0, 0, 1, 0x41, 0x01, 0, 0, 0, 1, 0x41, 0x02}));
}

TEST(H264AnnexB, MalformedInputFailsWithItsText) {
    struct Case {
        const char* name;
        Bytes config;
        Bytes access_unit;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"six-byte configuration", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0}, {}, "invalid H.264 AVCDecoderConfigurationRecord"},
        {"configuration version 2", {0x02, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00}, {}, "invalid H.264 AVCDecoderConfigurationRecord"},
        {"no PPS count", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x01, 0x67}, {}, "missing H.264 PPS count"},
        {"SPS length cut", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00}, {}, "truncated H.264 length"},
        {"SPS bytes cut", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x05, 0x67}, {}, "truncated H.264 parameter set"},
        {"PPS bytes cut", {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x01, 0x00, 0x03, 0x68}, {}, "truncated H.264 parameter set"},
        {"unit length cut", config, {0, 0, 0, 1, 0x06, 0, 0}, "truncated H.264 length"},
        {"unit longer than announced", config, {0, 0, 0, 4, 0x65, 0x01}, "truncated H.264 access unit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h264_error_of(annex_b_payload(c.config, c.access_unit, true)), c.error) << c.name;
    }
}

TEST(H264StreamToken, IsFortyEightLowerCaseHexDigitsAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string token = value_of(random_token());
        ASSERT_EQ(token.size(), stream_token_chars);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 16U);
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
