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
// One slice NAL unit: IDR (type 5) or not (type 1), `size` bytes with the header.
std::vector<std::uint8_t> make_slice(bool idr, std::size_t size, std::uint8_t fill);

}  // namespace tessnet_monitor::runtime::rtsp::testing
