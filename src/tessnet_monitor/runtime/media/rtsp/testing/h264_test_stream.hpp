#pragma once

// A small H.264 stream for tests: a baseline SPS for the given size and rate written bit by
// bit, a PPS, and access units whose slices are filler bytes (the client never decodes
// slices).

#include <cstdint>
#include <vector>

namespace tessnet_monitor::runtime::rtsp::testing {

// SPS NAL unit (header 0x67), 4:2:0, cropped to `width` x `height`, VUI timing
// num_units_in_tick = 1, time_scale = 2 x fps.
std::vector<std::uint8_t> make_sps(std::uint32_t width, std::uint32_t height, std::uint32_t fps);
std::vector<std::uint8_t> make_pps();

// A high-profile SPS (no VUI), 16 x 16 macroblocks of 1280 x 720 uncropped, with the given
// chroma format, separate colour planes and scaling lists: one entry per list the matrix
// codes (8, or 12 for chroma_format_idc 3), each the delta_scale values written for it
// (empty: the list is not present). No lists at all: no scaling matrix.
struct HighSps {
    std::uint8_t profile_idc = 100;
    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_planes = false;
    std::vector<std::vector<std::int64_t>> scaling_lists;
};
std::vector<std::uint8_t> make_high_sps(const HighSps& sps);
// One slice NAL unit: IDR (type 5) or not (type 1), `size` bytes with the header.
std::vector<std::uint8_t> make_slice(bool idr, std::size_t size, std::uint8_t fill);

}  // namespace tessnet_monitor::runtime::rtsp::testing
