#pragma once

// RTP packets from a camera: the fixed header, CSRCs, extension and padding checked against
// the packet's size, and the per-stream sequence and timestamp tracker that counts lost
// packets and extends timestamps to 64 bits.

#include <algorithm>
#include <cstddef>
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

// None when the bytes are not a well-formed RTP version 2 packet. Inline: it runs for every
// packet, and a call returning the optional cost as much as the reading.
inline std::optional<RtpPacket> parse_rtp(std::span<const std::uint8_t> bytes) noexcept {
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

// The played source's sequence, after RFC 3550 (appendix A.1): steps forward of less than
// MAX_DROPOUT are gaps (counted lost); packets up to MAX_MISORDER behind are late or
// repeated; any other jump is taken as a restart of the sender once two packets in a row
// follow it. A packet of another SSRC starts a probation of MIN_SEQUENTIAL packets in a
// row, after which that source replaces the old one. The first source needs no probation:
// it is the one SETUP set up on the interleaved channel. A restart rebases the extended
// timestamps so they go on from where the old run stopped.
class RtpSequence {
  public:
    static constexpr std::uint16_t max_dropout = 3000;
    static constexpr std::uint16_t max_misorder = 100;
    static constexpr int min_sequential = 2;

    // Packets missing just before this one (0 for the first packet), saturated to 16 bits:
    // a gap, or after a restart at least 1, so the consumer knows the stream broke. None:
    // drop the packet (late, repeated, a jump not yet confirmed, a source on probation, a
    // packet of the source replaced); such drops are counted.
    std::optional<std::uint16_t> accept(std::uint32_t ssrc, std::uint16_t sequence) noexcept {
        // Nearly every packet: the current source's next one, or one after a gap.
        const auto step = static_cast<std::uint16_t>(sequence - max_sequence_);
        if (ssrc_ != ssrc || step == 0 || step >= max_dropout) return accept_other(ssrc, sequence);
        candidate_ssrc_.reset();
        candidate_run_ = 0;
        max_sequence_ = sequence;
        bad_sequence_ = no_bad_sequence;
        const auto lost = static_cast<std::uint16_t>(std::min<std::uint32_t>(step - 1U + lost_since_delivery_, 0xFFFF));
        lost_since_delivery_ = 0;
        return lost;
    }

    // The timestamp extended to 64 bits from the first packet's value, following wraps in
    // both directions (B-frames step back); after a restart the new run goes on 1 tick after
    // the last value handed out.
    std::int64_t extend(std::uint32_t timestamp) noexcept;

    // Packets dropped by `accept` so far, and restarts (new SSRC or resynchronised jump).
    std::uint64_t dropped() const noexcept { return dropped_; }
    std::uint64_t restarts() const noexcept { return restarts_; }

  private:
    static constexpr std::uint32_t no_bad_sequence = 0x10000;  // out of range: no jump pending

    // Every other packet: the first, another source's, a repeat, a jump, a late one.
    std::optional<std::uint16_t> accept_other(std::uint32_t ssrc, std::uint16_t sequence) noexcept;
    std::optional<std::uint16_t> drop(bool tears_stream) noexcept;
    std::uint16_t restart(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t lost) noexcept;

    std::optional<std::uint32_t> ssrc_;
    std::uint16_t max_sequence_ = 0;
    std::uint32_t bad_sequence_ = no_bad_sequence;
    std::optional<std::uint32_t> candidate_ssrc_;
    std::uint16_t candidate_sequence_ = 0;
    int candidate_run_ = 0;
    std::uint32_t lost_since_delivery_ = 0;  // dropped packets of the current source's stream
    std::uint64_t dropped_ = 0;
    std::uint64_t restarts_ = 0;

    std::optional<std::uint32_t> last_timestamp_;
    std::int64_t extended_ = 0;
    bool rebase_ = false;
};

}  // namespace tessnet_monitor::runtime::rtsp
