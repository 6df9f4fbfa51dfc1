/*
 * Builds H.264 NAL units for tests without an encoder. The parameter sets are written field by
 * field through BitWriter, whose finish() closes the bits and puts the NAL header in front; slices
 * are just a header byte and filler. The order of the writes is the syntax itself: one field left
 * out or added shifts the meaning of what follows. Units come back without start codes.
 */
#include "tessnet_monitor/runtime/media/rtsp/testing/h264_test_stream.hpp"

namespace tessnet_monitor::runtime::rtsp::testing {
namespace {

class BitWriter {
  public:
    // Fills bytes from the highest bit down and looks at the lowest bit of the value alone, so
    // callers can pass a shifted number without masking it.
    void bit(std::uint32_t value) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (value & 1U) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(value >> i);
    }
    void ue(std::uint32_t value) {
        // Exp-Golomb code: value + 1 in binary after as many zeros as it has bits below the top
        // one. 4 becomes 5, binary 101, written 00101. The 64-bit sum keeps the largest 32-bit
        // value from wrapping to 0.
        const std::uint64_t coded = std::uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        for (int i = length; i >= 0; --i) bit(static_cast<std::uint32_t>(coded >> i));
    }
    // rbsp_trailing_bits, then emulation prevention.
    std::vector<std::uint8_t> finish(std::uint8_t header) {
        bit(1);
        while (count_ % 8 != 0) bit(0);
        std::vector<std::uint8_t> out{header};
        int zeros = 0;
        for (std::uint8_t byte : bytes_) {
            // Two zeros followed by a byte of 3 or less could look like a start code, so 00 00 01
            // is written 00 00 03 01. The count restarts after the inserted 3.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
};

}  // namespace

std::vector<std::uint8_t> make_sps(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    BitWriter w;
    w.bits(66, 8);    // baseline
    w.bits(0xC0, 8);  // constraint_set0 and 1
    w.bits(30, 8);    // level 3.0
    w.ue(0);          // sps id
    w.ue(0);          // log2_max_frame_num - 4
    w.ue(2);          // poc type
    w.ue(1);          // max_num_ref_frames
    w.bit(0);
    const std::uint32_t width_mbs = (width + 15) / 16;
    const std::uint32_t height_mbs = (height + 15) / 16;
    w.ue(width_mbs - 1);
    w.ue(height_mbs - 1);
    w.bit(1);  // frame_mbs_only
    w.bit(1);  // direct_8x8
    // Cropping counts in steps of two luma samples in 4:2:0. A height of 1080 takes 68
    // macroblocks, 1088 lines, so the crop is 4.
    const std::uint32_t crop_right = (width_mbs * 16 - width) / 2;
    const std::uint32_t crop_bottom = (height_mbs * 16 - height) / 2;
    w.bit(crop_right || crop_bottom ? 1 : 0);
    if (crop_right || crop_bottom) {
        w.ue(0);
        w.ue(crop_right);
        w.ue(0);
        w.ue(crop_bottom);
    }
    w.bit(1);  // vui
    w.bits(0, 4);  // no aspect, overscan, signal type, chroma location
    w.bit(1);  // timing
    w.bits(1, 32);
    w.bits(2 * fps, 32);
    w.bit(1);          // fixed frame rate
    w.bits(0, 2);      // no HRD
    w.bit(0);          // pic_struct_present
    w.bit(0);          // bitstream_restriction
    return w.finish(0x67);
}

std::vector<std::uint8_t> make_high_sps(const HighSps& sps) {
    BitWriter w;
    w.bits(sps.profile_idc, 8);
    w.bits(0, 8);
    w.bits(40, 8);  // level 4.0
    w.ue(0);        // sps id
    w.ue(sps.chroma_format_idc);
    // This flag exists in the syntax for format 3 alone; writing it for others would shift the
    // fields after it.
    if (sps.chroma_format_idc == 3) w.bit(sps.separate_colour_planes ? 1 : 0);
    w.ue(0);  // bit_depth_luma - 8
    w.ue(0);  // bit_depth_chroma - 8
    w.bit(0);  // qpprime_y_zero_transform_bypass
    w.bit(sps.scaling_lists.empty() ? 0 : 1);
    for (const auto& list : sps.scaling_lists) {
        w.bit(list.empty() ? 0 : 1);
        for (const std::int64_t delta : list) {
            // se(v): 2v - 1 for v > 0, -2v otherwise.
            w.ue(static_cast<std::uint32_t>(delta > 0 ? 2 * delta - 1 : -2 * delta));
        }
    }
    w.ue(0);  // log2_max_frame_num - 4
    w.ue(2);  // poc type
    w.ue(1);  // max_num_ref_frames
    w.bit(0);
    w.ue(1280 / 16 - 1);
    w.ue(720 / 16 - 1);
    w.bit(1);  // frame_mbs_only
    w.bit(1);  // direct_8x8
    w.bit(0);  // no cropping
    w.bit(0);  // no VUI
    return w.finish(0x67);
}

std::vector<std::uint8_t> make_pps() {
    BitWriter w;
    w.ue(0);  // pps id
    // Refers to id 0, which both SPS builders here write.
    w.ue(0);  // sps id
    w.bit(0);
    w.bit(0);
    w.ue(0);  // slice groups - 1
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bits(0, 2);
    w.ue(26 - 26);  // pic_init_qp - 26 as se(0)
    w.ue(0);
    w.ue(0);
    w.bit(1);
    w.bit(0);
    w.bit(0);
    return w.finish(0x68);
}

std::vector<std::uint8_t> make_slice(bool idr, std::size_t size, std::uint8_t fill) {
    // A fill of 0 becomes 1, so the filler holds no runs of zeros and needs no emulation
    // prevention. Sizes below 2 are raised to 2, leaving one byte after the header.
    std::vector<std::uint8_t> out(size < 2 ? 2 : size, fill == 0 ? 1 : fill);
    out[0] = idr ? 0x65 : 0x41;
    return out;
}

}  // namespace tessnet_monitor::runtime::rtsp::testing
