#include "tessnet_monitor/runtime/media/rtsp/rtp_packet.hpp"

#include <algorithm>

namespace tessnet_monitor::runtime::rtsp {

std::optional<std::uint16_t> RtpSequence::drop(bool tears_stream) noexcept {
    ++dropped_;
    if (tears_stream) ++lost_since_delivery_;
    return std::nullopt;
}

std::uint16_t RtpSequence::restart(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t lost) noexcept {
    const bool first = !ssrc_;
    ssrc_ = ssrc;
    max_sequence_ = sequence;
    bad_sequence_ = no_bad_sequence;
    candidate_ssrc_.reset();
    candidate_run_ = 0;
    if (first) return 0;
    ++restarts_;
    rebase_ = true;
    // At least 1, so the consumer sees the break.
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(lost, 1, 0xFFFF));
}

std::optional<std::uint16_t> RtpSequence::accept_other(std::uint32_t ssrc, std::uint16_t sequence) noexcept {
    std::uint16_t lost = 0;
    if (!ssrc_) {
        lost = restart(ssrc, sequence, 0);
    } else if (ssrc != *ssrc_) {
        // Probation: the new source must send MIN_SEQUENTIAL packets in a row. Its packets
        // until then tear nothing of the current source's units.
        if (candidate_ssrc_ == ssrc && sequence == static_cast<std::uint16_t>(candidate_sequence_ + 1)) {
            ++candidate_run_;
        } else {
            candidate_ssrc_ = ssrc;
            candidate_run_ = 1;
        }
        candidate_sequence_ = sequence;
        if (candidate_run_ < min_sequential) return drop(false);
        lost = restart(ssrc, sequence, static_cast<std::uint32_t>(candidate_run_ - 1));
    } else {
        // A step forward below MAX_DROPOUT took the way of `accept`.
        candidate_ssrc_.reset();
        candidate_run_ = 0;
        const auto step = static_cast<std::uint16_t>(sequence - max_sequence_);
        if (step == 0) return drop(false);  // repeated
        if (step <= 0x10000 - max_misorder) {
            // A very large jump: taken as the sender's restart once the next packet follows it.
            if (sequence != bad_sequence_) {
                bad_sequence_ = (sequence + 1U) & 0xFFFFU;
                return drop(true);
            }
            lost = restart(ssrc, sequence, lost_since_delivery_);
        } else {
            return drop(false);  // late: at most MAX_MISORDER behind, its gap already counted
        }
    }
    lost_since_delivery_ = 0;
    return lost;
}

std::int64_t RtpSequence::extend(std::uint32_t timestamp) noexcept {
    if (!last_timestamp_) {
        extended_ = timestamp;
    } else if (rebase_) {
        ++extended_;
    } else {
        extended_ += static_cast<std::int32_t>(timestamp - *last_timestamp_);
    }
    rebase_ = false;
    last_timestamp_ = timestamp;
    return extended_;
}

}  // namespace tessnet_monitor::runtime::rtsp
