#pragma once

// Rebuilds H.264 access units from the RTP payloads of one stream (single NAL units,
// STAP-A and FU-A, packetization modes 0 and 1), as 4-byte length-prefixed NAL units, and
// keeps the stream's current parameters from the parameter sets in the description and in
// band. A loss drops the unit it tore and is reported with the next unit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessnet_monitor/runtime/media/rtsp/access_unit_store.hpp"
#include "tessnet_monitor/runtime/media/rtsp/h264_sps.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtp_packet.hpp"

namespace tessnet_monitor::runtime::rtsp {

// What a stream's parameters say once an SPS and a PPS are known; `video` is false before.
struct StreamParameters {
    bool video = false;
    std::string codec;  // "avc1.PPCCLL"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_rate;
    std::vector<std::uint8_t> decoder_config;  // AVC decoder configuration record
};

struct AccessUnit {
    std::uint32_t timestamp = 0;     // RTP, 32 bits
    std::uint16_t lost_packets = 0;  // lost just before this unit, saturated
    bool new_parameters = false;     // the parameters changed since the last unit handed out
    bool random_access = false;      // holds an IDR slice
    std::vector<std::uint8_t> data;  // 4-byte big-endian length, then the NAL unit, repeated
};

class H264Depacketizer {
  public:
    // Bounds on what a camera can make us hold.
    static constexpr std::size_t max_access_unit_bytes = 16 * 1024 * 1024;
    static constexpr std::size_t max_parameter_set_bytes = 1024;
    static constexpr std::size_t max_pps_count = 32;

    // The SDP's "sprop-parameter-sets": base64 NAL units separated by commas. Empty text:
    // success.
    std::string set_parameter_sets(std::string_view sprop);

    // One packet of the stream in arrival order, with the packets lost just before it.
    // Completed units are appended to `out`. Empty text: success; otherwise the stream's
    // bytes cannot be used.
    std::string push(const RtpPacket& packet, std::uint16_t lost_packets, std::vector<AccessUnit>& out);

    const StreamParameters& parameters() const noexcept { return parameters_; }

    // Each unit after the one in progress is built in a buffer from `store` (one a unit
    // handed out before no longer needs) instead of a new one.
    void take_buffers_from(AccessUnitStore* store) noexcept { store_ = store; }

  private:
    std::string add_nal(std::span<const std::uint8_t> nal);
    std::string take_parameter_set(std::span<const std::uint8_t> nal);
    void finish_unit(std::vector<AccessUnit>& out);
    void drop_unit() noexcept;
    std::string rebuild_parameters();

    std::vector<std::uint8_t> sps_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> pps_;
    StreamParameters parameters_;
    bool parameters_changed_ = true;  // the first unit brings the parameters

    std::optional<std::uint32_t> unit_timestamp_;
    std::vector<std::uint8_t> unit_;
    bool unit_random_access_ = false;
    bool unit_broken_ = false;  // a fragment went missing: the unit is dropped when it ends
    bool in_fragment_ = false;
    std::size_t fragment_start_ = 0;  // offset of the fragment's length prefix in `unit_`
    std::uint32_t pending_lost_ = 0;
    AccessUnitStore* store_ = nullptr;  // outlives the depacketizer
};

}  // namespace tessnet_monitor::runtime::rtsp
