/*
 * Exercises overflow, the budget limit and reset on mailboxes local to each test. The records come
 * from encode_record, so push and pop read durations and flags from the same header layout that
 * the encoder writes.
 */
#include "tessnet_monitor/runtime/media/frame_mailbox.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

// The tag is the whole one-byte payload and so the record's last byte, which lets a test tell by
// back() which record came out.
StreamRecord record(std::uint32_t duration_ms, bool key_frame, std::uint8_t tag = 0) {
    auto outcome = encode_record({tag}, duration_ms, 0, key_frame ? flag_key_frame | flag_parameter_sets : 0);
    return std::get<StreamRecord>(outcome);
}

TEST(FrameMailbox, OverflowDropsEverythingAndResumesAtTheNextKeyFrame) {
    FrameMailbox mailbox;
    // 30 records of 33 ms make 990 ms, within the budget; one more would make 1023 and overflow.
    for (std::uint8_t i = 0; i < 30; ++i) EXPECT_EQ(mailbox.push(record(33, i == 0, i)), 0U);
    EXPECT_EQ(mailbox.queued_duration_ms(), 990U);
    EXPECT_EQ(mailbox.push(record(33, false)), 31U);  // the 30 queued and this one
    EXPECT_EQ(mailbox.size(), 0U);
    EXPECT_TRUE(mailbox.waiting_for_key_frame());
    EXPECT_EQ(mailbox.push(record(33, false)), 1U);
    EXPECT_EQ(mailbox.size(), 0U);

    const StreamRecord key = record(33, true, 7);
    EXPECT_EQ(mailbox.push(key), 0U);
    EXPECT_FALSE(mailbox.waiting_for_key_frame());
    const StreamRecord resumed = *mailbox.pop();
    // Byte 12 holds the flags; the discontinuity bit is added to those the key frame already had.
    EXPECT_EQ((*resumed)[12], flag_key_frame | flag_parameter_sets | flag_discontinuity);
    EXPECT_EQ((*key)[12], flag_key_frame | flag_parameter_sets);  // the shared original is untouched
    EXPECT_EQ(resumed->back(), 7);
    EXPECT_EQ(mailbox.queued_duration_ms(), 0U);
    EXPECT_FALSE(mailbox.pop());
}

TEST(FrameMailbox, TheBudgetIsOneSecondOfVideoInclusive) {
    FrameMailbox exact;
    EXPECT_EQ(exact.push(record(1000, false)), 0U);
    EXPECT_EQ(exact.queued_duration_ms(), 1000U);

    FrameMailbox over;
    EXPECT_EQ(over.push(record(1, false)), 0U);
    // 1 + 1000 = 1001 ms, one over the budget. The record is no key frame, so it is lost along
    // with the queued one, which makes two.
    EXPECT_EQ(over.push(record(1000, false)), 2U);
    EXPECT_TRUE(over.waiting_for_key_frame());

    // A key frame that overflows drops the queue and resumes on itself at once.
    FrameMailbox key_overflow;
    EXPECT_EQ(key_overflow.push(record(600, false)), 0U);
    // 600 + 600 = 1200 ms overflows, but only the queued record counts as dropped, since the key
    // frame itself is kept.
    EXPECT_EQ(key_overflow.push(record(600, true)), 1U);
    EXPECT_EQ(key_overflow.size(), 1U);
    EXPECT_EQ(key_overflow.queued_duration_ms(), 600U);
    EXPECT_NE((**key_overflow.pop())[12] & flag_discontinuity, 0);
}

TEST(FrameMailbox, PopSubtractsDurationsAndResetEmpties) {
    FrameMailbox mailbox;
    mailbox.push(record(40, true));
    mailbox.push(record(50, false));
    mailbox.pop();
    EXPECT_EQ(mailbox.queued_duration_ms(), 50U);
    // The wait this starts gives the reset below something to clear.
    mailbox.push(record(2000, false));  // overflow: waiting for a key frame
    mailbox.reset_after_bootstrap();
    EXPECT_FALSE(mailbox.waiting_for_key_frame());
    EXPECT_EQ(mailbox.size(), 0U);
    EXPECT_EQ(mailbox.queued_duration_ms(), 0U);
    // Accepting a record that is no key frame shows that the reset ended the wait and began no
    // skip.
    EXPECT_EQ(mailbox.push(record(33, false)), 0U);
}

}  // namespace
}  // namespace tessnet_monitor::runtime::media_supervisor
