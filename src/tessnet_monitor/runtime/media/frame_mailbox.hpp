#pragma once

// The records waiting for a relay source's consumer, bounded by the video time they hold
// rather than their bytes: a consumer more than a second behind loses everything queued
// and resumes at the next key frame, marked as a discontinuity so its decoder resets.
// A new consumer starts from the bootstrap key frame and the records published after it
// (handed out before the mailbox, see `RelaySource::start_consumer`); only when those were
// too many to keep is it brought to the next key frame instead, since the records in
// between refer to pictures its decoder never had.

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
    // Empty and accepting again, for a new consumer that was handed records up to `handed`
    // first. With `skip_to_key_frame`, the records that are not key frames are left out until
    // the next key frame; these are not drops, the consumer was never due them. The `handed`
    // record itself, pushed after this, is not queued a second time.
    void reset_after_bootstrap(std::optional<StreamRecord> handed = std::nullopt,
                               bool skip_to_key_frame = false) noexcept;

    std::uint64_t queued_duration_ms() const noexcept { return queued_duration_ms_; }
    std::size_t size() const noexcept { return queue_.size(); }
    bool waiting_for_key_frame() const noexcept { return waiting_for_key_frame_; }
    bool skipping_to_key_frame() const noexcept { return skipping_to_key_frame_; }

  private:
    std::deque<StreamRecord> queue_;
    std::uint64_t queued_duration_ms_ = 0;
    bool waiting_for_key_frame_ = false;
    bool skipping_to_key_frame_ = false;
    std::optional<StreamRecord> handed_last_;
};

}  // namespace tessnet_monitor::runtime::media_supervisor
