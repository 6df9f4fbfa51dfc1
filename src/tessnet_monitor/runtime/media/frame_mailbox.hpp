#pragma once

// The records waiting for a relay source's consumer, bounded by the video time they hold
// rather than their bytes: a consumer more than a second behind loses everything queued
// and resumes at the next key frame, marked as a discontinuity so its decoder resets.

#include <cstdint>
#include <deque>
#include <optional>

#include "tessnet_monitor/runtime/media/h264_format.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

class FrameMailbox {
  public:
    static constexpr std::uint64_t budget_ms = 1000;

    // Queues the record, or drops; returns how many records were dropped (queued ones and
    // this one), saturating.
    std::uint64_t push(StreamRecord record);
    // The oldest record, or none.
    std::optional<StreamRecord> pop();
    // Empty and accepting again, for a new consumer.
    void reset_after_bootstrap() noexcept;

    std::uint64_t queued_duration_ms() const noexcept { return queued_duration_ms_; }
    std::size_t size() const noexcept { return queue_.size(); }
    bool waiting_for_key_frame() const noexcept { return waiting_for_key_frame_; }

  private:
    std::deque<StreamRecord> queue_;
    std::uint64_t queued_duration_ms_ = 0;
    bool waiting_for_key_frame_ = false;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
