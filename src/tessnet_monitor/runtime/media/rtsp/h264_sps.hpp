#pragma once

// The H.264 sequence parameter set as the relay needs it: profile, level, the cropped
// picture size and the VUI timing, plus the codec string and the AVC decoder configuration
// record built from the parameter sets. Input is a camera's bytes: every read is bounded
// and a malformed set is an error, never a crash.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessnet_monitor::runtime::rtsp {

struct SpsInfo {
    std::uint8_t profile_idc = 0;
    std::uint8_t constraint_flags = 0;  // the byte after profile_idc
    std::uint8_t level_idc = 0;
    std::uint32_t chroma_format_idc = 1;  // as coded (3 also with separate colour planes)
    bool separate_colour_planes = false;  // 4:4:4 coded as three monochrome planes
    std::uint32_t bit_depth_luma = 8;
    std::uint32_t bit_depth_chroma = 8;
    std::uint32_t width = 0;   // after cropping
    std::uint32_t height = 0;  // after cropping
    // (2 x num_units_in_tick, time_scale) when the VUI carries timing information.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_rate;
};

// Parses one SPS NAL unit (with its one-byte header, emulation prevention bytes in place).
// The error text says what is wrong.
std::variant<SpsInfo, std::string> parse_sps(std::span<const std::uint8_t> nal);

// The pic_parameter_set_id of a PPS NAL unit; none when it cannot be read.
std::optional<std::uint32_t> pps_id(std::span<const std::uint8_t> nal);

// "avc1." and profile, constraint byte and level as six upper-case hexadecimal digits.
std::string codec_string(const SpsInfo& sps);

// The AVC decoder configuration record (4-byte NAL lengths) of one SPS and its PPS list;
// high profiles carry the chroma and bit-depth extension.
std::vector<std::uint8_t> decoder_configuration_record(const SpsInfo& info, std::span<const std::uint8_t> sps,
                                                       const std::vector<std::vector<std::uint8_t>>& pps_list);

}  // namespace tessnet_monitor::runtime::rtsp
