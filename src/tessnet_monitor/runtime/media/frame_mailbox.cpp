/*
 * Queues shared video records against a running total of their durations, and after an overflow
 * refuses records until a key frame arrives. push consults the state in a fixed order: the record
 * handed over at bootstrap, the skip to a key frame, then the wait after an overflow. pop lowers
 * the total again, and reset_after_bootstrap sets all of this state for a new consumer. No method
 * locks, so calls from several threads must be serialised outside.
 */
#include "tessnet_monitor/runtime/media/frame_mailbox.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "tessnet_monitor/model/saturating.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

std::uint64_t FrameMailbox::push(StreamRecord record) {
    const std::uint64_t duration = record_duration_ms(*record);
    const bool key_frame = record_is_key_frame(*record);
    // Compares the pointer, not the bytes. It is forgotten after one push, so only the very next
    // record can match.
    const bool handed = handed_last_ && handed_last_->get() == record.get();
    handed_last_.reset();
    if (handed) return 0;
    if (skipping_to_key_frame_) {
        if (!key_frame) return 0;
        skipping_to_key_frame_ = false;
    }
    const bool fits = saturating_add(queued_duration_ms_, duration) <= budget_ms;
    // The queue is empty while waiting, so this record is the only loss.
    if (waiting_for_key_frame_ && !key_frame) return 1;
    if (!waiting_for_key_frame_ && fits) {
        queue_.push_back(std::move(record));
        queued_duration_ms_ += duration;
        return 0;
    }
    std::uint64_t dropped = 0;
    if (!fits) {
        dropped = queue_.size();
        queue_.clear();
        queued_duration_ms_ = 0;
        waiting_for_key_frame_ = true;
        if (!key_frame) return saturating_add(dropped, 1);
    }
    // Resume on this key frame; the consumer's decoder must start over here.
    std::vector<std::uint8_t> copy = *record;
    // The flag goes on a copy because the record is shared and const.
    if (copy.size() >= record_header_bytes) copy[12] |= flag_discontinuity;
    waiting_for_key_frame_ = false;
    queued_duration_ms_ = saturating_add(queued_duration_ms_, duration);
    queue_.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(copy)));
    return dropped;
}

std::optional<StreamRecord> FrameMailbox::pop() {
    if (queue_.empty()) return std::nullopt;
    StreamRecord record = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t duration = record_duration_ms(*record);
    queued_duration_ms_ = queued_duration_ms_ > duration ? queued_duration_ms_ - duration : 0;
    return record;
}

void FrameMailbox::reset_after_bootstrap(std::optional<StreamRecord> handed, bool skip_to_key_frame) noexcept {
    queue_.clear();
    queued_duration_ms_ = 0;
    waiting_for_key_frame_ = false;
    skipping_to_key_frame_ = handed.has_value() && skip_to_key_frame;
    handed_last_ = std::move(handed);
}

}  // namespace tessnet_monitor::runtime::media_supervisor
