/*
 * Checks the frame writer at three levels: chunking, stall budget and failure reasons against a
 * scripted send function; the publisher and the send thread over a real local socket pair; and a
 * whole runtime against a TCP peer that accepts and then reads nothing. The socket-pair tests
 * share a fixture and follow one order: fill the socket or leave it empty, queue frames, start the
 * send thread if wanted, then wait for an event, an emptied queue or received bytes. The thread
 * runs beside the test, so the event list and the queue are read under their mutexes.
 */
#include "libtessnet_ffi/runtime/send_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include <sys/socket.h>

#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::ScriptedPeer;
using namespace std::chrono_literals;

// A socket stand-in that answers each send from a script: a byte count, or an error.
struct WriteStep {
    // Capped by the size offered. Zero without an error is the zero-byte write, which counts as a
    // failure.
    std::size_t accept_bytes = 0;
    // May come with a non-zero count: one send can move bytes and still report would-block.
    std::error_code error;
};

// Steps are used up in order, then repeat_last answers for as long as the writer asks, so 1,001
// refusals need one step. The counters add up over calls to write, which is why the tests use a
// fresh object for each frame.
struct ScriptedWrites {
    using Step = WriteStep;

    ScriptedWrites(std::deque<Step> script = {}, Step then = {})
        : steps(std::move(script)), repeat_last(then) {}

    std::deque<Step> steps;
    // Left at its default it is a zero-byte write, so a script that runs short shows up as a
    // failed frame instead of an endless loop.
    Step repeat_last;
    std::vector<std::size_t> offered;  // size of every send asked for
    // The pause callback only counts and returns at once, so a thousand pauses cost no real time.
    std::size_t pauses = 0;
    bool keep_going = true;

    // The scripted send ignores the data pointer: these tests check sizes and counts, while the
    // socket tests below check content.
    WriteResult write(std::size_t frame_bytes) {
        const Bytes frame(frame_bytes, 0x42);
        return write_frame_chunks(
            frame,
            [this](const std::uint8_t*, std::size_t size, std::error_code& ec) {
                offered.push_back(size);
                Step step = repeat_last;
                if (!steps.empty()) {
                    step = steps.front();
                    steps.pop_front();
                }
                ec = step.error;
                return std::min(step.accept_bytes, size);
            },
            [this] { return keep_going; }, kWouldBlockBudget, [this] { ++pauses; });
    }
};

const std::error_code kWouldBlock = asio::error::would_block;
// The largest size_t, which min() in the scripted send turns into the size offered: the step takes
// whole chunks.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// The boundary and one past it: 16,384 bytes go in one send with no empty send after it, and
// 16,385 leave a second send of 1 byte.
TEST(WriteFrameChunks, SendsInChunksOfSixteenKibibytes) {
    ScriptedWrites exact{{}, {kAll, {}}};
    EXPECT_EQ(exact.write(16'384).status, WriteStatus::written);
    EXPECT_EQ(exact.offered, (std::vector<std::size_t>{16'384}));

    ScriptedWrites over{{}, {kAll, {}}};
    const WriteResult r = over.write(16'385);
    EXPECT_EQ(r.status, WriteStatus::written);
    EXPECT_EQ(r.bytes_written, 16'385u);
    EXPECT_TRUE(r.reason.empty());
    EXPECT_EQ(over.offered, (std::vector<std::size_t>{16'384, 1}));
}

// A pause follows each of the first 1,000 refusals, and the 1,001st ends the write without one,
// hence one more send than pauses.
TEST(WriteFrameChunks, StallsAfterTheWouldBlockBudget) {
    ScriptedWrites blocked{{}, {0, kWouldBlock}};
    const WriteResult r = blocked.write(100);
    EXPECT_EQ(r.status, WriteStatus::stalled);
    EXPECT_EQ(r.bytes_written, 0u);
    EXPECT_EQ(r.reason, kWouldBlock.message());
    EXPECT_EQ(blocked.offered.size(), 1'001u);
    EXPECT_EQ(blocked.pauses, 1'000u);

    // Bytes that went out before the stall are counted, and the budget restarts with them.
    ScriptedWrites partial{{{60, {}}, {10, kWouldBlock}}, {0, kWouldBlock}};
    const WriteResult p = partial.write(100);
    EXPECT_EQ(p.status, WriteStatus::stalled);
    EXPECT_EQ(p.bytes_written, 70u);
    // Send 1 moves 60 bytes. Send 2 moves 10 and blocks, so it restarts the budget and is also its
    // first refusal; 1,000 more refusals reach the 1,001st, which makes 1,002 sends.
    EXPECT_EQ(partial.offered.size(), 1'002u);
}

// The 2,997 refusals would exhaust a budget counted over the whole frame; 999 in a row, then 10
// bytes, stay just under one counted since the last progress.
TEST(WriteFrameChunks, ProgressRestartsTheBudget) {
    ScriptedWrites slow;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 999; ++i) slow.steps.push_back({0, kWouldBlock});
        slow.steps.push_back({10, {}});
    }
    EXPECT_EQ(slow.write(30).status, WriteStatus::written);
    EXPECT_EQ(slow.pauses, 3u * 999u);
}

TEST(WriteFrameChunks, FailuresCarryTheirReason) {
    const std::error_code reset = asio::error::connection_reset;
    struct Case {
        const char* name;
        ScriptedWrites writes;
        std::size_t frame_bytes;
        std::uint64_t bytes_written;
        std::string reason;
    };
    // The first two rows move 5 of 20 bytes before the failing step, so the partial count must
    // survive the failure. An empty frame fails too, although its script would accept anything.
    Case cases[] = {
        {"socket error", {{{5, {}}, {0, reset}}, {}}, 20, 5, reset.message()},
        {"zero-byte write", {{{5, {}}, {0, {}}}, {}}, 20, 5, "zero-byte write"},
        {"empty frame", {{}, {kAll, {}}}, 0, 0, "socket unavailable"},
    };
    // By reference, because write uses up the script held in the case.
    for (auto& c : cases) {
        const WriteResult r = c.writes.write(c.frame_bytes);
        EXPECT_EQ(r.status, WriteStatus::failed) << c.name;
        EXPECT_EQ(r.bytes_written, c.bytes_written) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
    }

    ScriptedWrites closed{{}, {kAll, {}}};
    // A flag that is down from the start gives the same reason as an empty frame, unlike one that
    // falls in mid-frame.
    closed.keep_going = false;
    EXPECT_EQ(closed.write(20).reason, "socket unavailable");

    // The flag falls while the frame is on its way.
    const Bytes frame(20'000, 1);
    int sends = 0;
    // The 20,000 bytes make chunks of 16,384 and 3,616. The flag reads true before the first send
    // and false after it, so the second chunk is not sent.
    const WriteResult r = write_frame_chunks(
        frame,
        [&](const std::uint8_t*, std::size_t size, std::error_code&) {
            ++sends;
            return size;
        },
        [&] { return sends < 1; }, kWouldBlockBudget, [] {});
    EXPECT_EQ(r.status, WriteStatus::failed);
    EXPECT_EQ(r.bytes_written, 16'384u);
    EXPECT_EQ(r.reason, "socket stopped during write");
}

TEST(WriteFailureText, NamesChannelSessionSizesClassAndReason) {
    Bytes frame(200, 0);
    // The text takes the session id from the frame itself: 8 little-endian bytes at offset 20, so
    // a frame needs 28 bytes to hold one.
    store_le<std::uint64_t>(frame.data() + 20, 77);
    const WriteResult r{WriteStatus::stalled, 64, "Resource temporarily unavailable"};
    EXPECT_EQ(write_failure_text("lossy", frame, r, 1234, 3),
              "socket write failed: channel=lossy session_id=77 bytes_written=64 "
              "frame_bytes=200 queued_bytes=1234 qos=3 reason=Resource temporarily unavailable");
    // A frame of 27 bytes ends one short of that field and is reported with session 0. The 50
    // characters compared end with the space after the id.
    EXPECT_EQ(write_failure_text("control", Bytes(27, 0), r, 0, 1).substr(0, 50),
              "socket write failed: channel=control session_id=0 ");
}

// A connection whose socket is one end of a local stream pair, the other end held by a
// scripted peer that never reads unless told to. Unlike TCP, such a pair moves no bytes
// behind the test's back: once the buffers are full they stay full.
class StalledPeer : public ::testing::Test {
public:
    void SetUp() override {
        // The subscriber may run on the send thread, so it stores the event under mutex_ and wakes
        // wait_error.
        impl_.subscribers = std::make_shared<SubscriberList>(SubscriberList{
            {1, std::make_shared<Subscriber>([this](const RuntimeEvent& e) {
                 std::lock_guard lock(mutex_);
                 events_.push_back(e);
                 changed_.notify_all();
             })}});
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // A small send buffer keeps the amount needed to fill the socket low.
        const int send_buffer_bytes = 16'384;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
        peer_.emplace(ScriptedPeer::adopt(fds[1]));
        connection_ = std::make_shared<RuntimeConnection>();
        connection_->io_context = std::make_shared<asio::io_context>();
        connection_->socket = std::make_shared<asio::ip::tcp::socket>(*connection_->io_context);
        // From here the asio socket owns fds[0] and closes it; the peer holds the other end.
        connection_->socket->assign(asio::ip::tcp::v4(), fds[0]);
        // Without this a write to a full socket would wait, and fill_socket would hang instead of
        // seeing would_block.
        connection_->socket->non_blocking(true);
        connection_->peer = {"tcp://127.0.0.1:1", "127.0.0.1", 1};
        connection_->open.store(true);
        connection_->max_queued_bytes = kDefaultMaxQueuedBytes;
    }

    // The connection is closed before the join, so that a send thread still waiting or writing can
    // end. The join must come before the members are destroyed, since the thread uses them.
    void TearDown() override {
        mark_closed(*connection_);
        close_socket(*connection_);
        if (sender_.joinable()) sender_.join();
    }

    // Writes garbage until the socket refuses even a single byte: the next frame starts
    // on a full socket.
    void fill_socket() {
        const Bytes garbage(65'536, 0xEE);
        // Large chunks fill the buffer quickly, but a refused large write may still leave a little
        // room; single bytes then use that up.
        for (const std::size_t chunk : {garbage.size(), std::size_t{1}}) {
            for (;;) {
                std::error_code ec;
                connection_->socket->write_some(asio::buffer(garbage.data(), chunk), ec);
                if (ec == asio::error::would_block) break;
                ASSERT_FALSE(ec) << ec.message();
            }
        }
    }

    void start_sending() {
        // The thread gets its own reference to the connection but a bare pointer to impl_, which
        // must therefore outlive it.
        sender_ = std::thread(runtime_send_loop, &impl_, connection_);
    }

    // Returns the first event recorded, whatever its kind, or nothing on timeout. A stall takes
    // about 1,000 pauses of up to 1 ms, so the default leaves ample time.
    std::optional<RuntimeEvent> wait_error(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return !events_.empty(); });
        if (events_.empty()) return std::nullopt;
        return events_.front();
    }

    std::size_t event_count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    std::uint64_t queued_bytes() {
        std::lock_guard lock(connection_->queue_mutex);
        return connection_->queued_bytes;
    }

    // The payload repeats one marker byte, so it can be found again in the received stream.
    // Session 9 is what the failure texts must show.
    static Bytes marked_frame(std::uint8_t marker, std::size_t payload_bytes, QosClass qos) {
        Envelope e = testing::core_envelope("vehicle-1", "probe", Bytes(payload_bytes, marker), qos);
        e.session_id = 9;
        return testing::frame_of(e);
    }

    Runtime::Impl impl_;
    std::shared_ptr<RuntimeConnection> connection_;
    std::optional<ScriptedPeer> peer_;
    // Stays empty in tests that do not call start_sending, hence the joinable check in TearDown.
    std::thread sender_;
    // Guards events_ and is the mutex that changed_ waits with.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RuntimeEvent> events_;
};

class StalledControlFrame : public StalledPeer, public ::testing::WithParamInterface<bool> {};

TEST_P(StalledControlFrame, ReportsTheFailureWithItsChannelAndClosesTheConnection) {
    const bool lossy = GetParam();
    // An entry for this peer among the lanes is what turns the channel label to lossy; the frame
    // and its class stay the same in both runs. It is set before the thread starts, so no lock is
    // taken.
    if (lossy) impl_.lane_peers[connection_->peer.id] = {"tcp://127.0.0.1:2", 9};
    fill_socket();
    const Bytes frame = marked_frame(0x11, 100, 1);
    // The full socket takes nothing from the publisher, so the frame stays queued and the write
    // still reports success.
    ASSERT_TRUE(runtime_write(connection_, frame));
    start_sending();

    const auto event = wait_error();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, RuntimeEventKind::error);
    EXPECT_EQ(event->error_code, 13);
    EXPECT_EQ(event->peer, connection_->peer);
    // queued_bytes is 0 because the loop has already taken the failing frame off the queue.
    const std::string expected = std::string("socket write failed: channel=") +
                                 (lossy ? "lossy" : "control") + " session_id=9 " +
                                 "bytes_written=0 frame_bytes=" + std::to_string(frame.size()) +
                                 " queued_bytes=0 qos=1 reason=" + kWouldBlock.message();
    EXPECT_EQ(event->error_text, expected);
    // The loop ends by itself after the failure. Joining first makes the checks on the closed
    // socket and on the single event final.
    sender_.join();
    EXPECT_FALSE(connection_->open.load());
    EXPECT_FALSE(connection_->socket->is_open());
    EXPECT_EQ(event_count(), 1u);
}

std::string channel_name(const ::testing::TestParamInfo<bool>& param_info) {
    return param_info.param ? "lossy" : "control";
}

INSTANTIATE_TEST_SUITE_P(Channels, StalledControlFrame, ::testing::Values(false, true),
                         channel_name);

TEST_F(StalledPeer, StalledLossyFrameThatHasNotStartedIsDroppedAndTheLoopGoesOn) {
    fill_socket();
    ASSERT_TRUE(runtime_enqueue(connection_, marked_frame(0x44, 300, 4), 4, {}));
    start_sending();
    // The class-4 frame must be taken before the control frame is queued, or priority order would
    // let the control frame overtake it.
    ASSERT_TRUE(testing::eventually([&] { return queued_bytes() == 0; }));

    // Queued behind the stalling class-4 frame; once the loop takes it, the class-4
    // frame has been given up.
    const Bytes control = marked_frame(0x11, 100, 1);
    ASSERT_TRUE(runtime_write(connection_, control));
    ASSERT_TRUE(testing::eventually([&] { return queued_bytes() == 0; }, 10s));

    // The peer starts reading only now, since draining the socket earlier would let the class-4
    // frame through. The filler bytes arrive first, so the frame is searched for rather than
    // compared.
    const auto received = peer_->read_until([&](const Bytes& bytes) {
        return std::search(bytes.begin(), bytes.end(), control.begin(), control.end()) !=
               bytes.end();
    });
    ASSERT_TRUE(received.has_value());
    const Bytes lossy_payload(300, 0x44);
    EXPECT_EQ(std::search(received->begin(), received->end(), lossy_payload.begin(),
                          lossy_payload.end()),
              received->end());
    EXPECT_TRUE(connection_->open.load());
    EXPECT_EQ(event_count(), 0u);
}

TEST_F(StalledPeer, LossyFrameThatStallsAfterItsFirstChunkClosesTheConnection) {
    // Nobody reads and the frame is far larger than the buffers, so part of it goes out and the
    // rest stalls.
    ASSERT_TRUE(runtime_enqueue(connection_, marked_frame(0x33, 12'000'000, 3), 3, {}));
    start_sending();
    const auto event = wait_error();
    ASSERT_TRUE(event.has_value());
    EXPECT_NE(event->error_text.find(" qos=3 "), std::string::npos) << event->error_text;
    // Bytes already sent cannot be taken back, and another frame after them would land inside this
    // one; hence the connection closes even for a class that may be dropped.
    EXPECT_EQ(event->error_text.find(" bytes_written=0 "), std::string::npos) << event->error_text;
    sender_.join();
    EXPECT_FALSE(connection_->open.load());
}

TEST_F(StalledPeer, WithNothingQueuedThePublisherWritesItsFrameItself) {
    const Bytes frame = marked_frame(0x11, 100, 1);
    ASSERT_TRUE(runtime_write(connection_, frame));
    EXPECT_EQ(queued_bytes(), 0u);  // no send thread runs, yet nothing waits
    const auto received = peer_->read_until([&](const Bytes& b) { return b.size() >= frame.size(); });
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, frame);
}

TEST_F(StalledPeer, FrameThePublisherBeganIsFinishedWholeBeforeAnyOther) {
    // Larger than the socket takes at once: the rest waits for the send thread, first of
    // all, and as a frame already begun it is never dropped.
    const Bytes begun = marked_frame(0x33, 2'000'000, 3);
    ASSERT_TRUE(runtime_enqueue(connection_, begun, 3, {}));
    {
        std::lock_guard lock(connection_->queue_mutex);
        // The begun frame waits in the first queue, not in one picked by its class, so that
        // nothing is sent ahead of its remainder.
        ASSERT_EQ(connection_->queues[0].size(), 1u);
        EXPECT_GT(connection_->queues[0].front().sent, 0u);
        EXPECT_LT(connection_->queues[0].front().sent, begun.size());
        // The whole frame counts as queued, including the bytes already sent.
        EXPECT_EQ(connection_->queued_bytes, begun.size());
    }
    const Bytes control = marked_frame(0x11, 100, 1);
    // Had this small frame been written directly, it would have split the begun one; the
    // byte-for-byte comparison below would show it.
    ASSERT_TRUE(runtime_write(connection_, control));
    start_sending();

    Bytes expected = begun;
    expected.insert(expected.end(), control.begin(), control.end());
    // 2 MB through a 16 KiB buffer is a hundred-odd wake-ups of the send thread: give a
    // loaded machine time for them.
    const auto received =
        peer_->read_until([&](const Bytes& b) { return b.size() >= expected.size(); }, 30s);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == expected);
    EXPECT_EQ(event_count(), 0u);
}

TEST_F(StalledPeer, PublisherWritesOnlyTheStartOfALargeFrameAndTheSendThreadTheRest) {
    // Room for the whole frame, yet its publisher stops after the first 64 KiB: it is free
    // to encode its next frame while the send thread writes this one.
    const int room = 4 << 20;
    ASSERT_EQ(::setsockopt(connection_->socket->native_handle(), SOL_SOCKET, SO_SNDBUF, &room,
                           sizeof room),
              0);
    const Bytes frame = marked_frame(0x33, 300'000, 3);
    ASSERT_TRUE(runtime_enqueue(connection_, frame, 3, {}));
    {
        std::lock_guard lock(connection_->queue_mutex);
        ASSERT_EQ(connection_->queues[0].size(), 1u);
        // The publisher's share is four chunks of 16,384 bytes.
        EXPECT_EQ(connection_->queues[0].front().sent, 65'536u);
    }
    start_sending();
    const auto received = peer_->read_until([&](const Bytes& b) { return b.size() >= frame.size(); });
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == frame);
    // The written frame's buffer serves the next frame's encoding.
    ASSERT_TRUE(testing::eventually([&] { return queued_bytes() == 0; }));
    // The queue count falls when the loop takes the frame, the buffer comes back only after the
    // write, so this needs a wait of its own.
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(connection_->queue_mutex);
        return !connection_->spare_buffers.empty();
    }));
    const Bytes spare = take_frame_buffer(*connection_);
    EXPECT_EQ(spare.size(), frame.size()) << "kept whole, to be written over";
    EXPECT_EQ(event_count(), 0u);
}

TEST(StalledRuntimePeer, PeerThatNeverReadsEndsTheConnectionWithAWriteFailure) {
    // The small receive buffer limits what the kernel can absorb for a peer that does not read.
    ScriptedPeer vehicle = ScriptedPeer::listen({.backlog = 16, .receive_buffer_bytes = 4096});
    Runtime runtime;
    testing::EventRecorder events(runtime);
    RuntimeConfig config;
    config.endpoint_uid = "gcs-1";
    config.listen_port = 0;
    ASSERT_EQ(runtime.start(config), 0);
    Peer peer;
    ASSERT_EQ(runtime.connect_peer(testing::kLoopback, vehicle.listening_port(), &peer), 0);
    ASSERT_TRUE(vehicle.accept());

    Envelope big = testing::core_envelope("gcs-1", "bulk", Bytes(12'000'000, 0x77));
    // Zero means the frame was accepted, not delivered; the stall shows up later as an event.
    ASSERT_EQ(runtime.send(peer.id, big), 0);
    const auto failure = events.wait_for(
        testing::error_text_event("socket write failed: channel=control session_id=0 "), 10s);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->event.error_code, 13);
    EXPECT_NE(failure->event.error_text.find(" qos=1 reason=" + kWouldBlock.message()),
              std::string::npos)
        << failure->event.error_text;
    // The write failure must also take the link down, and report that once.
    EXPECT_TRUE(events.wait_for(testing::link_event(false, peer.id)));
    EXPECT_EQ(events.count(testing::link_event(false)), 1u);
}

TEST_F(StalledPeer, ClosingWhileTheQueueIsEmptyEndsTheThreadWithoutAnEvent) {
    start_sending();
    // The thread may be waiting on the empty queue or may not have reached it yet; it has to end
    // in both cases, or the join would hang.
    mark_closed(*connection_);
    sender_.join();
    EXPECT_EQ(event_count(), 0u);
}

}  // namespace
}  // namespace tessnet::v2
