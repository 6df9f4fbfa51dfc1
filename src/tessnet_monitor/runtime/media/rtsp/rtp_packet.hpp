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
    std::optional<std::uint16_t> accept(std::uint32_t ssrc, std::uint16_t sequence) noexcept;

    // The timestamp extended to 64 bits from the first packet's value, following wraps in
    // both directions (B-frames step back); after a restart the new run goes on 1 tick after
    // the last value handed out.
    std::int64_t extend(std::uint32_t timestamp) noexcept;

    // Packets dropped by `accept` so far, and restarts (new SSRC or resynchronised jump).
    std::uint64_t dropped() const noexcept { return dropped_; }
    std::uint64_t restarts() const noexcept { return restarts_; }

  private:
    static constexpr std::uint32_t no_bad_sequence = 0x10000;  // out of range: no jump pending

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
