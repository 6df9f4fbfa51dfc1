#pragma once

// RTP packets from a camera: the fixed header, CSRCs, extension and padding checked against
// the packet's size, and the per-stream sequence and timestamp tracker that counts lost
// packets and extends timestamps to 64 bits.

#include <cstdint>
#include <optional>
#include <span>

namespace tessnet_monitor::runtime::rtsp {

struct RtpPacket {
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::span<const std::uint8_t> payload;  // into the parsed bytes
};

// None when the bytes are not a well-formed RTP version 2 packet.
std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes) noexcept;

class RtpSequence {
  public:
    // Packets missing just before this one (0 for the first packet, a duplicate or a late
    // packet), saturated to 16 bits. Late and duplicate packets return nullopt: drop them.
    std::optional<std::uint16_t> accept(std::uint16_t sequence) noexcept;

    // The timestamp extended to 64 bits from the first packet's value, following wraps in
    // both directions (B-frames step back).
    std::int64_t extend(std::uint32_t timestamp) noexcept;

  private:
    std::optional<std::uint16_t> last_sequence_;
    std::optional<std::uint32_t> last_timestamp_;
    std::int64_t extended_ = 0;
};

}  // namespace tessnet_monitor::runtime::rtsp
