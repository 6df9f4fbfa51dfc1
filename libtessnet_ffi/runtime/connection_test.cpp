/*
 * Checks how a RuntimeConnection with neither socket nor threads queues its outbound frames: what
 * it accepts, refuses, replaces and evicts, in which order frames leave, and which buffers it
 * keeps for reuse. Most tests feed frames through runtime_enqueue or runtime_write and then read
 * the queues and the byte count straight from the record. The expectations rest on the direct
 * write to an idle connection taking no bytes, so that the frame lands in the queue of its own
 * class. Each test runs on one thread, so those reads take no lock.
 */
#include "libtessnet_ffi/runtime/connection.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace tessnet::v2 {
namespace {

// A frame is told apart by the byte it is filled with.
struct Frame {
    // Lets a table row leave out the key; an empty key keeps a class-2 frame from being merged
    // with a queued one.
    Frame(QosClass q, std::size_t s, std::uint8_t t, std::string k = {})
        : qos(q), size(s), tag(t), key(std::move(k)) {}

    QosClass qos;
    std::size_t size;
    std::uint8_t tag;
    std::string key;
};

using Tags = std::vector<std::uint8_t>;

// The flag has to be set by hand, as a new record starts closed and would refuse every frame. No
// thread handle is filled in, so the destructor has nothing to join.
std::shared_ptr<RuntimeConnection> open_connection(std::uint64_t max_queued_bytes) {
    auto c = std::make_shared<RuntimeConnection>();
    c->max_queued_bytes = max_queued_bytes;
    c->open.store(true);
    return c;
}

bool enqueue(const std::shared_ptr<RuntimeConnection>& c, const Frame& f) {
    return runtime_enqueue(c, Bytes(f.size, f.tag), f.qos, f.key);
}

std::array<Tags, 4> queued_tags(const RuntimeConnection& c) {
    std::array<Tags, 4> tags;
    for (std::size_t q = 0; q < 4; ++q) {
        // front() needs a frame with at least one byte, which holds because runtime_enqueue
        // refuses empty ones.
        for (const auto& frame : c.queues[q]) tags[q].push_back(frame.bytes.front());
    }
    return tags;
}

// Recounts from the frames what queued_bytes tracks by adding and subtracting, so that a path that
// forgets one side shows up as a difference.
std::uint64_t summed_sizes(const RuntimeConnection& c) {
    std::uint64_t sum = 0;
    for (const auto& queue : c.queues) {
        for (const auto& frame : queue) sum += frame.bytes.size();
    }
    return sum;
}

struct QueueCase {
    const char* name;
    // Enqueued in this order before `next`; each of them must be accepted, so a row's setup has to
    // stay within the limits itself.
    std::vector<Frame> queued;
    Frame next;
    bool accepted;
    std::array<Tags, 4> expected;  // per queue, front to back
};

// Limit 1000 bytes: class 1 may fill 1000, classes 2 to 4 only 750.
constexpr std::uint64_t kLimit = 1000;

// Two rows traced: with 700 bytes queued, a class-2 frame of 500 needs the rest at 250 or less, so
// both class-4 frames go (300 left), then the oldest class-3 one (100 left), and the total is 600.
// In the row on undone drops, 750 are queued and 200 more are wanted: dropping 50 and then 100
// leaves 600, still too much for 750, so the frame is refused although both lossy frames are gone.
// A frame over its own class limit is refused before anything is dropped.
const QueueCase kQueueCases[] = {
    {"class 1 fills the full limit", {}, {1, 1000, 1}, true, {{{1}, {}, {}, {}}}},
    {"class 1 one byte over the full limit", {}, {1, 1001, 1}, false, {}},
    {"class 2 fills three quarters", {}, {2, 750, 1}, true, {{{}, {1}, {}, {}}}},
    {"class 2 one byte over three quarters", {}, {2, 751, 1}, false, {}},
    {"class 3 over three quarters, whatever is queued", {{4, 100, 1}}, {3, 751, 2}, false,
     {{{}, {}, {}, {1}}}},
    {"class 4 fills three quarters", {}, {4, 750, 1}, true, {{{}, {}, {}, {1}}}},
    {"unknown class counts as three quarters on the first queue", {}, {7, 751, 1}, false, {}},
    {"class 3 refused when only classes 1 and 2 fill the room",
     {{1, 400, 1}, {2, 300, 2}}, {3, 100, 3}, false, {{{1}, {2}, {}, {}}}},
    {"class 1 still fits under the full limit",
     {{1, 400, 1}, {2, 300, 2}}, {1, 300, 3}, true, {{{1, 3}, {2}, {}, {}}}},
    {"every class-4 frame goes before the oldest class-3 frame",
     {{3, 200, 1}, {4, 200, 2}, {3, 100, 3}, {4, 200, 4}}, {2, 500, 5}, true,
     {{{}, {5}, {3}, {}}}},
    {"class 1 makes room by dropping lossy frames too",
     {{3, 300, 1}, {4, 300, 2}}, {1, 700, 3}, true, {{{3}, {}, {1}, {}}}},
    {"class 3 evicts older class-3 frames", {{3, 400, 1}, {3, 300, 2}}, {3, 400, 3}, true,
     {{{}, {}, {2, 3}, {}}}},
    {"class 2 replaces the frame with its key in place",
     {{2, 100, 1, "k"}, {2, 100, 2, "j"}}, {2, 300, 3, "k"}, true, {{{}, {3, 2}, {}, {}}}},
    {"class 2 with an empty key never merges", {{2, 100, 1}}, {2, 100, 2}, true,
     {{{}, {1, 2}, {}, {}}}},
    {"equal keys of other classes never merge", {{3, 100, 1, "k"}}, {3, 100, 2, "k"}, true,
     {{{}, {}, {1, 2}, {}}}},
    {"a failed replacement keeps the old bytes",
     {{1, 600, 1}, {2, 100, 2, "k"}}, {2, 200, 3, "k"}, false, {{{1}, {2}, {}, {}}}},
    {"a refused frame does not undo the drops made for it",
     {{1, 600, 1}, {3, 100, 2}, {4, 50, 3}}, {2, 200, 4}, false, {{{1}, {}, {}, {}}}},
    {"an empty frame is refused", {}, {1, 0, 1}, false, {}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueueDiscipline : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueDiscipline, QueuesRefusesAndEvictsAsTheClassRulesSay) {
    const QueueCase& c = GetParam();
    auto connection = open_connection(kLimit);
    // Stops the case at once if a setup frame is refused, since the row's expected queues would
    // mean nothing then. The plus sign prints the tag as a number, not as a character.
    for (const Frame& f : c.queued) ASSERT_TRUE(enqueue(connection, f)) << "setup frame " << +f.tag;

    EXPECT_EQ(enqueue(connection, c.next), c.accepted);
    EXPECT_EQ(queued_tags(*connection), c.expected);
    // Checked for refused frames too: a failed replacement must add the old size back, and drops
    // made in vain must stay subtracted.
    EXPECT_EQ(connection->queued_bytes, summed_sizes(*connection));
}

// GoogleTest takes only letters, digits and underscores in a parameter name, and the names must
// differ within the suite, also after this replacement.
std::string case_name(const ::testing::TestParamInfo<QueueCase>& param_info) {
    std::string name = param_info.param.name;
    for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueDiscipline, ::testing::ValuesIn(kQueueCases), case_name);

// The limit is set by hand here: 16,842,752 less a quarter of it (4,210,688) is 12,632,064. The
// record's own default is another number, checked at the end.
TEST(QueueLimits, DefaultLimitsAreTheReceiveCapAndThreeQuartersOfIt) {
    const std::uint64_t full = 16'842'752;
    const std::uint64_t three_quarters = 12'632'064;
    for (QosClass qos : {2, 3, 4}) {
        auto c = open_connection(full);
        EXPECT_EQ(enqueue_limit(*c, qos), three_quarters);
        EXPECT_TRUE(runtime_enqueue(c, Bytes(three_quarters, 1), qos, {})) << +qos;
        // Refused by its size alone, before any room is made, so the frame queued just before
        // plays no part in the result.
        EXPECT_FALSE(runtime_enqueue(c, Bytes(three_quarters + 1, 2), qos, {})) << +qos;
    }
    auto c = open_connection(full);
    EXPECT_TRUE(runtime_enqueue(c, Bytes(full, 1), 1, {}));
    // Starts afresh, so that the refusal of the larger frame cannot be put down to a queue that is
    // already full.
    c = open_connection(full);
    EXPECT_FALSE(runtime_enqueue(c, Bytes(full + 1, 1), 1, {}));
    EXPECT_EQ(RuntimeConnection().max_queued_bytes, 16'777'216u);
}

TEST(QueueLimits, ReplacementAccountsOnlyTheNewSize) {
    auto c = open_connection(kLimit);
    ASSERT_TRUE(runtime_enqueue(c, Bytes(100, 1), 2, "k"));
    // The count goes from 100 to 0 as the old frame is taken off, then to 40; adding without
    // subtracting would give 140.
    ASSERT_TRUE(runtime_enqueue(c, Bytes(40, 2), 2, "k"));
    ASSERT_EQ(c->queues[1].size(), 1u);
    EXPECT_EQ(c->queues[1].front().bytes, Bytes(40, 2));
    EXPECT_EQ(c->queued_bytes, 40u);
}

TEST(QueueClosing, EveryEnqueueIsRefusedOnceTheConnectionIsClosed) {
    auto c = open_connection(kLimit);
    ASSERT_TRUE(runtime_enqueue(c, Bytes(10, 1), 2, "k"));
    EXPECT_TRUE(mark_closed(*c));
    // The second call finds the flag already cleared, which is how a caller can tell whether it
    // was the one that closed the connection.
    EXPECT_FALSE(mark_closed(*c));
    EXPECT_FALSE(runtime_enqueue(c, Bytes(10, 2), 1, {}));
    // Same key as the queued frame: the test of the flag comes before the replacement, so the old
    // bytes must survive.
    EXPECT_FALSE(runtime_enqueue(c, Bytes(10, 2), 2, "k"));
    EXPECT_FALSE(runtime_write(c, Bytes(10, 3)));
    EXPECT_FALSE(runtime_enqueue(nullptr, Bytes(10, 2), 1, {}));
    EXPECT_FALSE(runtime_write(nullptr, Bytes(10, 2)));
    // The frame queued before the close stays, unsent, until the record goes.
    EXPECT_EQ(c->queues[1].front().bytes, Bytes(10, 1));
}

// Frames go in with the lowest priority first, so the order they leave in can only come from their
// classes, not from their arrival.
TEST(QueueOrder, FramesLeaveInStrictPriorityAndClassOneWritesAreCopies) {
    auto c = open_connection(kLimit);
    ASSERT_TRUE(runtime_enqueue(c, Bytes(10, 4), 4, {}));
    ASSERT_TRUE(runtime_enqueue(c, Bytes(10, 3), 3, {}));
    ASSERT_TRUE(runtime_enqueue(c, Bytes(10, 2), 2, "k"));
    const Bytes control(10, 1);
    ASSERT_TRUE(runtime_write(c, control));
    EXPECT_FALSE(runtime_write(c, Bytes{}));
    EXPECT_FALSE(runtime_write(c, Bytes(kLimit + 1, 9)));

    Tags order;
    RuntimeConnection::OutboundFrame frame;
    while (take_next_frame(*c, &frame)) order.push_back(frame.bytes.front());
    EXPECT_EQ(order, (Tags{1, 2, 3, 4}));
    EXPECT_EQ(c->queued_bytes, 0u);
    // runtime_write takes its bytes by value, so the caller's buffer is still whole after the
    // call.
    EXPECT_EQ(control, Bytes(10, 1));
}

TEST(FrameBuffers, AConnectionKeepsAtMostFourSpareBuffersOfFourMebibytesInAll) {
    struct Case {
        std::vector<std::size_t> written;  // buffer sizes, in the order their frames went out
        std::vector<std::size_t> taken;    // the rooms handed out again, last kept first
    };
    // The first case hits the count: four buffers are held, so the fifth is let go. The second
    // hits the size: 5 MiB alone is over 4 MiB, yet the small one after it is kept. In the third,
    // 3 MiB and 1 MiB make exactly 4 MiB, which is allowed, and one byte more is not. The closing
    // 0 is the empty buffer handed out when none is spare.
    const std::vector<Case> cases = {
        {{1000, 2000, 3000, 4000, 5000}, {4000, 3000, 2000, 1000, 0}},
        {{5 << 20, 100}, {100, 0}},
        {{3 << 20, 1 << 20, 1}, {1 << 20, 3 << 20, 0}},
    };
    for (const Case& c : cases) {
        RuntimeConnection connection;
        {
            // Held only for this block: take_frame_buffer below locks the same mutex itself and
            // would deadlock if it were still held.
            std::lock_guard lock(connection.queue_mutex);
            for (std::size_t size : c.written) keep_frame_buffer_locked(connection, Bytes(size, 1));
        }
        std::vector<std::size_t> rooms;
        for (std::size_t i = 0; i < c.taken.size(); ++i) {
            const Bytes buffer = take_frame_buffer(connection);
            EXPECT_EQ(buffer.size(), c.taken[i]) << "a kept buffer keeps its bytes";
            rooms.push_back(buffer.capacity());
        }
        EXPECT_EQ(rooms, c.taken) << c.written.size();
    }
}

TEST(QosRules, IndexDropAndCongestionRules) {
    EXPECT_EQ(qos_index(1), 0u);
    EXPECT_EQ(qos_index(2), 1u);
    EXPECT_EQ(qos_index(3), 2u);
    EXPECT_EQ(qos_index(4), 3u);
    // Classes outside 1 to 4 share the first queue.
    EXPECT_EQ(qos_index(0), 0u);
    EXPECT_EQ(qos_index(9), 0u);
    EXPECT_FALSE(qos_may_drop(1));
    EXPECT_FALSE(qos_may_drop(2));
    EXPECT_TRUE(qos_may_drop(3));
    EXPECT_TRUE(qos_may_drop(4));
    EXPECT_TRUE(may_drop_congested_frame(4, 0));
    // One byte already on the wire rules out dropping even a class-4 frame, as the peer would be
    // left with a partial frame in its stream.
    EXPECT_FALSE(may_drop_congested_frame(4, 1));
    EXPECT_FALSE(may_drop_congested_frame(1, 0));
}

}  // namespace
}  // namespace tessnet::v2
