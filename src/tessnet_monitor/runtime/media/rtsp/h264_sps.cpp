/*
 * Reads the fields of H.264 parameter sets that a player needs and writes them out as a codec
 * string and a decoder configuration record. `parse_sps` walks the SPS through a `BitReader` and
 * has to consume even the fields it ignores, because each field's position depends on those before
 * it. Malformed input leaves the helpers as an exception, which `parse_sps` and `pps_id` turn into
 * an error text or an empty result. The record builder takes the parsed `SpsInfo` together with
 * the raw sets it came from.
 */
#include "tessnet_monitor/runtime/media/rtsp/h264_sps.hpp"

#include <cstdio>

namespace tessnet_monitor::runtime::rtsp {
namespace {

// Reads the RBSP of a NAL unit bit by bit, skipping emulation prevention bytes. Reading
// past the end throws `Truncated`, caught where a reader is made (`parse_sps`, `pps_id`).
struct Truncated {};

// Unescapes the whole NAL unit up front, so the read position counts payload bits only.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> nal) {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::uint8_t byte : nal) {
            // A 3 after two zero bytes is padding put in by the encoder: 00 00 03 01 is read as 00
            // 00 01. Left in, it would shift every later field by eight bits.
            if (zeros >= 2 && byte == 0x03) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            rbsp_.push_back(byte);
        }
    }
    std::uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) throw Truncated{};
        // Most significant bit first: position 10 is byte 1 shifted right by 5.
        const std::uint32_t value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1U;
        ++position_;
        return value;
    }
    // `count` is 0 to 32; with 0 nothing is read and the result is 0.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    // Exp-Golomb, at most 32 significant bits.
    std::uint32_t ue() {
        int leading = 0;
        while (bit() == 0) {
            if (++leading > 31) throw Truncated{};
        }
        // N leading zeros and a one are followed by N more bits. For 00101, N is 2 and the last
        // bits are 01, giving 4 - 1 + 1 = 4.
        const std::uint64_t value = (std::uint64_t{1} << leading) - 1 + bits(leading);
        if (value > 0xFFFFFFFFULL) throw Truncated{};
        return static_cast<std::uint32_t>(value);
    }
    // Signed values alternate around zero: codes 0, 1, 2, 3, 4 stand for 0, 1, -1, 2, -2.
    std::int32_t se() {
        const std::uint32_t k = ue();
        const auto magnitude = static_cast<std::int64_t>((std::uint64_t{k} + 1) / 2);
        return static_cast<std::int32_t>((k & 1U) ? magnitude : -magnitude);
    }

  private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t position_ = 0;
};

// A delta outside -128..127 breaks the SPS's rules (and a camera's 32-bit value would
// overflow the sum).
struct BadScalingList {};

// The values are dropped, but the deltas must be followed to know how many are present: once
// `next` is 0, the list has no more. With `last` at 8, a first delta of -8 gives 256 % 256 = 0,
// and the other entries take no bits.
void skip_scaling_list(BitReader& reader, int size) {
    std::int32_t last = 8;
    std::int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int32_t delta = reader.se();
            if (delta < -128 || delta > 127) throw BadScalingList{};
            // `last` is 0 to 255 and the delta at least -128, so adding 256 keeps the remainder
            // from going negative.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// The profiles whose SPS has chroma format, bit depth and scaling fields. Parsing and the record's
// tail share this test and must agree.
bool high_profile(std::uint8_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
        case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

void read_vui(BitReader& reader, SpsInfo& info) {
    if (reader.bit()) {  // aspect_ratio_info_present
        // The value 255 means the ratio is spelled out in the next 32 bits.
        if (reader.bits(8) == 255) reader.bits(32);
    }
    if (reader.bit()) reader.bit();  // overscan
    if (reader.bit()) {              // video_signal_type
        reader.bits(4);
        if (reader.bit()) reader.bits(24);
    }
    if (reader.bit()) {  // chroma_loc_info
        reader.ue();
        reader.ue();
    }
    if (reader.bit()) {  // timing_info_present
        const std::uint32_t units = reader.bits(32);
        const std::uint32_t scale = reader.bits(32);
        // A frame lasts two ticks, hence the doubling: 1 unit at scale 60 gives {2, 60}, or 30
        // frames a second. The upper bound keeps 2 * units within 32 bits, and a zero in either
        // field leaves the rate unset.
        if (units != 0 && scale != 0 && units <= 0x7FFFFFFFU) info.frame_rate = std::pair{2 * units, scale};
    }
    // The rest (HRD, restrictions) is not needed.
}

}  // namespace

// Returns the fields, or a text saying why the SPS was refused. `nal` includes its header byte and
// no length prefix or start code.
std::variant<SpsInfo, std::string> parse_sps(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x1F) != 7) return std::string("not an H.264 SPS");
    SpsInfo info;
    try {
        BitReader reader(nal.subspan(1));
        info.profile_idc = static_cast<std::uint8_t>(reader.bits(8));
        info.constraint_flags = static_cast<std::uint8_t>(reader.bits(8));
        info.level_idc = static_cast<std::uint8_t>(reader.bits(8));
        if (reader.ue() > 31) return std::string("invalid H.264 SPS id");
        if (high_profile(info.profile_idc)) {
            info.chroma_format_idc = reader.ue();
            if (info.chroma_format_idc > 3) return std::string("invalid H.264 chroma format");
            // The flag exists only for format 3; the short circuit keeps its bit from being read
            // otherwise.
            info.separate_colour_planes = info.chroma_format_idc == 3 && reader.bit() != 0;
            info.bit_depth_luma = reader.ue() + 8;
            info.bit_depth_chroma = reader.ue() + 8;
            if (info.bit_depth_luma > 14 || info.bit_depth_chroma > 14) return std::string("invalid H.264 bit depth");
            reader.bit();      // qpprime_y_zero_transform_bypass
            if (reader.bit()) {  // seq_scaling_matrix_present
                // Counted by chroma_format_idc itself, separate colour planes or not.
                const int lists = info.chroma_format_idc == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i) {
                    // Each list has a presence bit; the first six hold 16 entries, the others 64.
                    if (reader.bit()) skip_scaling_list(reader, i < 6 ? 16 : 64);
                }
            }
        }
        if (reader.ue() > 12) return std::string("invalid H.264 frame number size");
        // Each type brings different fields, and type 2 brings none.
        const std::uint32_t poc_type = reader.ue();
        if (poc_type == 0) {
            if (reader.ue() > 12) return std::string("invalid H.264 picture order size");
        } else if (poc_type == 1) {
            reader.bit();
            reader.se();
            reader.se();
            const std::uint32_t cycle = reader.ue();
            // Bounds the loop below, whose count comes from the stream.
            if (cycle > 255) return std::string("invalid H.264 picture order cycle");
            for (std::uint32_t i = 0; i < cycle; ++i) reader.se();
        } else if (poc_type != 2) {
            return std::string("invalid H.264 picture order type");
        }
        reader.ue();  // max_num_ref_frames
        reader.bit();
        const std::uint32_t width_mbs = reader.ue() + 1;
        const std::uint32_t height_units = reader.ue() + 1;
        const std::uint32_t frame_mbs_only = reader.bit();
        // A stream that may hold fields has one more flag here.
        if (!frame_mbs_only) reader.bit();
        reader.bit();  // direct_8x8_inference
        // Checked before the multiplications, so the size stays at most 16384 by 32768.
        if (width_mbs > 1024 || height_units > 1024) return std::string("H.264 picture size out of range");
        std::uint32_t width = width_mbs * 16;
        // When fields are allowed, a height unit covers two macroblock rows, so it counts 32 lines
        // instead of 16.
        std::uint32_t height = height_units * 16 * (2 - frame_mbs_only);
        if (reader.bit()) {  // frame_cropping
            const std::uint32_t left = reader.ue(), right = reader.ue(), top = reader.ue(), bottom = reader.ue();
            // Crop units follow ChromaArrayType: 0 for monochrome and for separate planes.
            const std::uint32_t chroma_array_type = info.separate_colour_planes ? 0 : info.chroma_format_idc;
            const std::uint32_t sub_width = chroma_array_type == 1 || chroma_array_type == 2 ? 2 : 1;
            const std::uint32_t sub_height = chroma_array_type == 1 ? 2 : 1;
            // Summed in 64 bits, as the offsets may each take nearly all of 32. A 1920x1080
            // picture codes 68 rows, 1088 lines; in 4:2:0 with frames only, a bottom offset of 4
            // removes 4 * 2 = 8.
            const std::uint64_t crop_x = std::uint64_t{sub_width} * (std::uint64_t{left} + right);
            const std::uint64_t crop_y = std::uint64_t{sub_height} * (2 - frame_mbs_only) * (std::uint64_t{top} + bottom);
            // Equality is refused too, so at least one column and one line remain and the
            // subtractions cannot wrap.
            if (crop_x >= width || crop_y >= height) return std::string("H.264 cropping exceeds the picture");
            width -= static_cast<std::uint32_t>(crop_x);
            height -= static_cast<std::uint32_t>(crop_y);
        }
        info.width = width;
        info.height = height;
        if (reader.bit()) read_vui(reader, info);
    } catch (const Truncated&) {
        return std::string("truncated H.264 SPS");
    } catch (const BadScalingList&) {
        return std::string("invalid H.264 scaling list");
    }
    return info;
}

// Reads only the first field of the PPS, its id; the rest is not checked.
std::optional<std::uint32_t> pps_id(std::span<const std::uint8_t> nal) {
    if (nal.size() < 2 || (nal[0] & 0x1F) != 8) return std::nullopt;
    try {
        BitReader reader(nal.subspan(1));
        const std::uint32_t id = reader.ue();
        if (id > 255) return std::nullopt;
        return id;
    } catch (const Truncated&) {
        return std::nullopt;
    }
}

std::string codec_string(const SpsInfo& sps) {
    char text[16];
    // Eleven characters and the terminator fit in 16. Profile 66, flags 0xC0 and level 30 give
    // "avc1.42C01E".
    std::snprintf(text, sizeof text, "avc1.%02X%02X%02X", sps.profile_idc, sps.constraint_flags, sps.level_idc);
    return text;
}

std::vector<std::uint8_t> decoder_configuration_record(const SpsInfo& info, std::span<const std::uint8_t> sps,
                                                       const std::vector<std::vector<std::uint8_t>>& pps_list) {
    // The low two bits of 0xFF hold the length prefix size minus one, 3 for the 4-byte prefixes of
    // the access units; the low five bits of 0xE1 announce one SPS.
    std::vector<std::uint8_t> out{1, info.profile_idc, info.constraint_flags, info.level_idc, 0xFF, 0xE1};
    // The size field has 16 bits; the depacketizer's limit of 1024 bytes per set stays well below
    // that.
    auto put_set = [&out](std::span<const std::uint8_t> set) {
        out.push_back(static_cast<std::uint8_t>(set.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(set.size()));
        out.insert(out.end(), set.begin(), set.end());
    };
    put_set(sps);
    out.push_back(static_cast<std::uint8_t>(pps_list.size()));
    for (const auto& pps : pps_list) put_set(pps);
    if (high_profile(info.profile_idc)) {
        // The masks set the reserved high bits. 4:2:0 with 8-bit samples ends the record with FD
        // F8 F8 00, the last byte being a count of zero SPS extensions.
        out.push_back(static_cast<std::uint8_t>(0xFC | (info.chroma_format_idc & 3)));
        out.push_back(static_cast<std::uint8_t>(0xF8 | ((info.bit_depth_luma - 8) & 7)));
        out.push_back(static_cast<std::uint8_t>(0xF8 | ((info.bit_depth_chroma - 8) & 7)));
        out.push_back(0);
    }
    return out;
}

}  // namespace tessnet_monitor::runtime::rtsp
