#include "tessnet_monitor/runtime/media/rtsp/rtp_packet.hpp"

namespace tessnet_monitor::runtime::rtsp {

std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 12 || (bytes[0] >> 6) != 2) return std::nullopt;
    RtpPacket packet;
    const bool padding = (bytes[0] & 0x20) != 0;
    const bool extension = (bytes[0] & 0x10) != 0;
    const std::size_t csrc_count = bytes[0] & 0x0F;
    packet.marker = (bytes[1] & 0x80) != 0;
    packet.payload_type = bytes[1] & 0x7F;
    packet.sequence = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    packet.timestamp = (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
                       (std::uint32_t{bytes[6]} << 8) | bytes[7];
    packet.ssrc = (std::uint32_t{bytes[8]} << 24) | (std::uint32_t{bytes[9]} << 16) |
                  (std::uint32_t{bytes[10]} << 8) | bytes[11];
    std::size_t start = 12 + 4 * csrc_count;
    std::size_t end = bytes.size();
    if (start > end) return std::nullopt;
    if (extension) {
        if (end - start < 4) return std::nullopt;
        const std::size_t words = (std::size_t{bytes[start + 2]} << 8) | bytes[start + 3];
        start += 4;
        if ((end - start) / 4 < words) return std::nullopt;
        start += 4 * words;
    }
    if (padding) {
        const std::size_t pad = bytes[end - 1];
        if (pad == 0 || pad > end - start) return std::nullopt;
        end -= pad;
    }
    packet.payload = bytes.subspan(start, end - start);
    return packet;
}

std::optional<std::uint16_t> RtpSequence::accept(std::uint16_t sequence) noexcept {
    if (!last_sequence_) {
        last_sequence_ = sequence;
        return 0;
    }
    const auto step = static_cast<std::uint16_t>(sequence - *last_sequence_);
    // A step in the upper half is a packet from the past: late or repeated.
    if (step == 0 || step >= 0x8000) return std::nullopt;
    last_sequence_ = sequence;
    return static_cast<std::uint16_t>(step - 1);
}

std::int64_t RtpSequence::extend(std::uint32_t timestamp) noexcept {
    if (!last_timestamp_) {
        extended_ = timestamp;
    } else {
        extended_ += static_cast<std::int32_t>(timestamp - *last_timestamp_);
    }
    last_timestamp_ = timestamp;
    return extended_;
}

}  // namespace tessnet_monitor::runtime::rtsp
