/*
 * Feeds hand-built RTP packets to one `H264Depacketizer` per test and checks the access units and
 * parameters that come out. The helpers build both sides: `stap` and `fragments` wrap NAL units as
 * a sender would, and `length_prefixed` gives the data expected back. The tests cover the three
 * packet forms, both ways a unit ends, torn units, changed parameters, and refused input.
 */
#include "tessnet_monitor/runtime/media/rtsp/h264_depacketizer.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/runtime/media/rtsp/testing/h264_test_stream.hpp"
#include "text/base64.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The packet only views `payload`, so the bytes must outlive it; a temporary built inside a `push`
// call lasts until that call is over.
RtpPacket packet(const Bytes& payload, std::uint32_t timestamp, bool marker) {
    RtpPacket p;
    p.payload = payload;
    p.timestamp = timestamp;
    p.marker = marker;
    return p;
}

Bytes length_prefixed(std::initializer_list<const Bytes*> nals) {
    Bytes out;
    for (const Bytes* nal : nals) {
        const auto n = nal->size();
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), nal->begin(), nal->end());
    }
    return out;
}

// 0x78 carries type 24 (STAP-A) in its low five bits. Each NAL unit follows a 2-byte size, so it
// must be shorter than 64 KB.
Bytes stap(std::initializer_list<const Bytes*> nals) {
    Bytes out{0x78};
    for (const Bytes* nal : nals) {
        out.push_back(static_cast<std::uint8_t>(nal->size() >> 8));
        out.push_back(static_cast<std::uint8_t>(nal->size()));
        out.insert(out.end(), nal->begin(), nal->end());
    }
    return out;
}

// Splits a NAL unit into FU-A payloads of up to `size` bytes each. It starts at 1 because the
// header byte travels in the two FU-A bytes. A 3001-byte NAL unit with header 0x65 and size 1000
// gives three payloads, starting 7C 85, 7C 05 and 7C 45.
std::vector<Bytes> fragments(const Bytes& nal, std::size_t size) {
    std::vector<Bytes> out;
    for (std::size_t at = 1; at < nal.size(); at += size) {
        const std::size_t n = std::min(size, nal.size() - at);
        Bytes fu{static_cast<std::uint8_t>((nal[0] & 0xE0) | 28),
                 static_cast<std::uint8_t>((at == 1 ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F))};
        fu.insert(fu.end(), nal.begin() + static_cast<std::ptrdiff_t>(at), nal.begin() + static_cast<std::ptrdiff_t>(at + n));
        out.push_back(fu);
    }
    return out;
}

// The fixture is built anew for each test, while `out` gathers units across all pushes within one.
class Depacketizer : public ::testing::Test {
  protected:
    Bytes sps = testing::make_sps(320, 240, 30);
    Bytes pps = testing::make_pps();
    Bytes idr = testing::make_slice(true, 3000, 7);
    Bytes p_slice = testing::make_slice(false, 200, 9);
    H264Depacketizer depacketizer;
    std::vector<AccessUnit> out;
};

TEST_F(Depacketizer, RebuildsStapAFuAAndSingleUnits) {
    EXPECT_EQ(depacketizer.push(packet(stap({&sps, &pps}), 100, false), 0, out), "");
    // Only the last fragment carries the marker, so the sets and the slice, all at time 100, form
    // one unit.
    for (const auto& fu : fragments(idr, 1000)) EXPECT_EQ(depacketizer.push(packet(fu, 100, fu == fragments(idr, 1000).back()), 0, out), "");
    EXPECT_EQ(depacketizer.push(packet(p_slice, 3100, true), 0, out), "");
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].data, length_prefixed({&sps, &pps, &idr}));
    EXPECT_TRUE(out[0].random_access);
    EXPECT_TRUE(out[0].new_parameters);
    EXPECT_EQ(out[0].timestamp, 100U);
    EXPECT_EQ(out[1].data, length_prefixed({&p_slice}));
    EXPECT_FALSE(out[1].random_access);
    EXPECT_FALSE(out[1].new_parameters);
    const auto& params = depacketizer.parameters();
    EXPECT_TRUE(params.video);
    // Profile 0x42, constraint flags 0xC0 and level 0x1E, two hex digits each.
    EXPECT_EQ(params.codec, "avc1.42C01E");
    EXPECT_EQ(params.width, 320U);
    EXPECT_EQ(params.height, 240U);
}

// The second packet closes the first unit; its own unit stays open, so only one comes out.
TEST_F(Depacketizer, UnitEndsAtANewTimestampWithoutMarker) {
    depacketizer.push(packet(p_slice, 10, false), 0, out);
    depacketizer.push(packet(p_slice, 20, false), 0, out);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].timestamp, 10U);
}

TEST_F(Depacketizer, ALossDropsTheTornUnitAndIsReportedWithTheNext) {
    ASSERT_EQ(depacketizer.set_parameter_sets(vantor::text::base64_encode(sps) + "," + vantor::text::base64_encode(pps)), "");
    const auto parts = fragments(idr, 1000);
    depacketizer.push(packet(parts[0], 100, false), 0, out);
    // The loss is reported on a packet of the same timestamp, so the rest of that unit is
    // swallowed and its marker hands out nothing.
    depacketizer.push(packet(parts[2], 100, true), 1, out);  // parts[1] lost
    EXPECT_TRUE(out.empty());
    depacketizer.push(packet(p_slice, 3100, true), 0, out);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].lost_packets, 1);
    EXPECT_TRUE(out[0].new_parameters);  // nothing was handed out before
    // A fragment with no start is dropped too.
    depacketizer.push(packet(parts[1], 6100, false), 0, out);
    depacketizer.push(packet(parts[2], 6100, true), 0, out);
    EXPECT_EQ(out.size(), 1U);
    // A fragment cut short by another unit of the same time tears that unit.
    depacketizer.push(packet(parts[0], 9100, false), 0, out);
    depacketizer.push(packet(p_slice, 9100, true), 0, out);
    // A whole unit at a new time shows that the torn one leaves no state behind.
    depacketizer.push(packet(p_slice, 12100, true), 0, out);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[1].timestamp, 12100U);
}

TEST_F(Depacketizer, NewParametersFollowAChangedSps) {
    ASSERT_EQ(depacketizer.set_parameter_sets(vantor::text::base64_encode(sps) + "," + vantor::text::base64_encode(pps)), "");
    depacketizer.push(packet(idr, 1, true), 0, out);
    depacketizer.push(packet(stap({&sps, &pps}), 2, false), 0, out);  // the same sets again
    depacketizer.push(packet(idr, 2, true), 0, out);
    const Bytes bigger = testing::make_sps(640, 480, 30);
    // Only the SPS differs here; the repeated PPS is recognised as unchanged.
    depacketizer.push(packet(stap({&bigger, &pps}), 3, false), 0, out);
    depacketizer.push(packet(idr, 3, true), 0, out);
    ASSERT_EQ(out.size(), 3U);
    EXPECT_TRUE(out[0].new_parameters);
    EXPECT_FALSE(out[1].new_parameters);
    EXPECT_TRUE(out[2].new_parameters);
    EXPECT_EQ(depacketizer.parameters().width, 640U);
}

TEST_F(Depacketizer, RefusesBadParameterSetsAndOversizedUnits) {
    EXPECT_EQ(depacketizer.set_parameter_sets("!!!"), "invalid H.264 sprop-parameter-sets");
    // An SPS header and a profile byte, with nothing left for the constraint flags.
    const Bytes broken_sps{0x67, 66};
    EXPECT_EQ(depacketizer.push(packet(broken_sps, 1, true), 0, out), "truncated H.264 SPS");
    // A never-ending FU-A stops at the bound.
    const Bytes start{0x7C, 0x85, 1, 2, 3};
    Bytes middle(60000, 0x11);
    // FU-A of type 5 with neither the start nor the end bit, so each packet only extends the open
    // fragment.
    middle[0] = 0x7C;
    middle[1] = 0x05;
    std::string error = depacketizer.push(packet(start, 9, false), 0, out);
    // Each packet adds 59998 bytes to the first 8, so the 280th would pass 16 MiB (16777216); 400
    // rounds leave room to spare.
    for (int i = 0; i < 400 && error.empty(); ++i) error = depacketizer.push(packet(middle, 9, false), 0, out);
    EXPECT_EQ(error, "H.264 access unit too large");
}

}  // namespace
}  // namespace tessnet_monitor::runtime::rtsp
