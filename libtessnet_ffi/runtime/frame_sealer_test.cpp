#include "libtessnet_ffi/runtime/frame_sealer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2 {
namespace {

using namespace std::chrono_literals;
using testing::RuntimePair;

// A connection without a socket: frames stay in its queues for the test to read.
std::shared_ptr<RuntimeConnection> open_connection() {
    auto c = std::make_shared<RuntimeConnection>();
    c->max_queued_bytes = 64 << 20;
    c->open.store(true);
    return c;
}

// Bytes told apart by their first one, with room for a trailer at the end.
Bytes frame_bytes(std::size_t size, std::uint8_t tag) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + tag);
    bytes.front() = tag;
    return bytes;
}

bool sealed(const Bytes& bytes) {
    const std::size_t body = bytes.size() - kFrameTrailerBytes;
    return load_le<std::uint32_t>(bytes.data() + body) == fnv1a32(bytes.data(), body);
}

// The tags queued in class 3, once the sealer holds nothing; every frame sealed.
std::vector<std::uint8_t> settled_class3(RuntimeConnection& c) {
    std::unique_lock lock(c.queue_mutex);
    EXPECT_TRUE(c.sealed.wait_for(lock, 5s, [&] { return !c.unsealed; }));
    std::vector<std::uint8_t> tags;
    std::uint64_t bytes = 0;
    for (const auto& frame : c.queues[qos_index(3)]) {
        EXPECT_TRUE(sealed(frame.bytes)) << int(frame.bytes.front());
        tags.push_back(frame.bytes.front());
        bytes += frame.bytes.size();
    }
    EXPECT_EQ(c.queued_bytes, bytes);
    return tags;
}

// Whatever the sealer is doing when a frame comes, frames leave in the order they were
// published, each with its trailer.
TEST(FrameSealer, FramesPublishedWhileItHashesQueueBehindItsFrame) {
    const struct {
        const char* what;
        std::vector<std::size_t> sizes;  // an 8 MiB frame keeps the sealer busy a while
    } cases[] = {
        {"a small frame behind a large one", {8 << 20, 100}},
        {"a second large frame, hashed by its publisher", {8 << 20, 300'000, 100}},
        {"large frames one after another", {300'000, 8 << 20, 300'000, 1 << 20, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = open_connection();
        std::vector<std::uint8_t> tags;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const auto tag = static_cast<std::uint8_t>(i + 1);
            Bytes bytes = frame_bytes(c.sizes[i], tag);
            const bool large = c.sizes[i] > 1000;
            if (!large) WireCodec::seal(bytes.data(), bytes.size());
            ASSERT_TRUE(large ? runtime_enqueue_unsealed(connection, std::move(bytes), 3)
                              : runtime_enqueue(connection, std::move(bytes), 3, {}));
            tags.push_back(tag);
        }
        EXPECT_EQ(settled_class3(*connection), tags);
    }
}

// The queue's rules hold for the sealer's frame: its class's limit when it is handed over,
// and once queued it is the oldest droppable frame like any other.
TEST(FrameSealer, TheQueueRulesHoldForItsFrame) {
    auto connection = open_connection();
    connection->max_queued_bytes = 4 << 20;  // classes 2 to 4: 3 MiB
    ASSERT_TRUE(runtime_enqueue_unsealed(connection, frame_bytes(2 << 20, 1), 3));
    // Queued once sealed, then dropped to make room for this one.
    Bytes second = frame_bytes(2 << 20, 2);
    WireCodec::seal(second.data(), second.size());
    ASSERT_TRUE(runtime_enqueue(connection, std::move(second), 3, {}));
    EXPECT_EQ(settled_class3(*connection), std::vector<std::uint8_t>{2});
    EXPECT_FALSE(runtime_enqueue_unsealed(connection, frame_bytes(4 << 20, 3), 3));
}

// Closing while the sealer hashes: publishers after the close are refused, its frame and
// those behind it are dropped or were queued whole, and the connection goes without
// waiting for anything.
TEST(FrameSealer, AClosedConnectionRefusesTheFramesBehindIt) {
    for (int round = 0; round < 20; ++round) {
        auto connection = open_connection();
        ASSERT_TRUE(runtime_enqueue_unsealed(connection, frame_bytes(8 << 20, 1), 3));
        std::thread closer([&] { mark_closed(*connection); });
        Bytes small = frame_bytes(100, 2);
        WireCodec::seal(small.data(), small.size());
        const bool accepted = runtime_enqueue(connection, std::move(small), 3, {});
        closer.join();
        const auto tags = settled_class3(*connection);
        EXPECT_TRUE(tags.empty() || tags.front() == 1);
        // Accepted only when it came in before the close, and then behind the large frame, or
        // gone with it when the close came before the hash was done.
        if (accepted && !tags.empty()) {
            EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 2}));
        }
        EXPECT_FALSE(runtime_enqueue(connection, frame_bytes(100, 3), 3, {}));
        EXPECT_TRUE(wait_drained(*connection, std::chrono::steady_clock::now() + 1s));
    }
}

// While the sealer hashes a frame, publishers and the library's own control frames go on at
// once: their frames wait behind it, in their order, and go to their own classes once the
// sealer is done. The queue limit counts them from the start: what finds no room (after
// the droppable frames made theirs) is refused at once, never dropped later.
TEST(FrameSealer, PublishersDoNotWaitForItsHash) {
    auto connection = open_connection();
    RuntimeConnection& c = *connection;
    c.max_queued_bytes = 4 << 20;
    {
        // The sealer is as good as busy: it holds a frame and has not begun.
        std::lock_guard lock(c.queue_mutex);
        c.unsealed.emplace(RuntimeConnection::OutboundFrame{frame_bytes(1 << 20, 1), 1, {}});
        c.queued_bytes += 1 << 20;
    }
    const auto sealed_frame = [](std::size_t size, std::uint8_t tag) {
        Bytes bytes = frame_bytes(size, tag);
        WireCodec::seal(bytes.data(), bytes.size());
        return bytes;
    };
    auto published = std::async(std::launch::async, [&] {
        std::vector<bool> accepted;
        accepted.push_back(runtime_enqueue(connection, sealed_frame(100, 2), 1, {}));
        accepted.push_back(runtime_enqueue(connection, sealed_frame(100, 3), 3, {}));
        accepted.push_back(runtime_write(connection, sealed_frame(100, 4)));
        accepted.push_back(runtime_enqueue(connection, sealed_frame(100, 5), 1, {}));
        accepted.push_back(runtime_enqueue(connection, sealed_frame(3 << 20, 6), 1, {}));
        return accepted;
    });
    const bool returned = published.wait_for(5s) == std::future_status::ready;
    if (!returned) mark_closed(c);  // lets a waiting publisher go
    ASSERT_TRUE(returned) << "a publisher waited for the sealer's hash";
    EXPECT_EQ(published.get(), (std::vector<bool>{true, true, true, true, false}));
    {
        std::lock_guard lock(c.queue_mutex);
        for (const auto& queue : c.queues) EXPECT_TRUE(queue.empty());
        // Three wait behind it: the class-3 one made room for the last, in vain.
        EXPECT_EQ(c.queued_bytes, (1u << 20) + 3 * 100);
        ASSERT_TRUE(c.sealer.start_locked());
    }
    c.seal_ready.notify_one();
    std::unique_lock lock(c.queue_mutex);
    ASSERT_TRUE(c.sealed.wait_for(lock, 5s, [&] { return !c.unsealed; }));
    std::vector<std::uint8_t> class1;
    for (const auto& frame : c.queues[qos_index(1)]) {
        EXPECT_TRUE(sealed(frame.bytes)) << int(frame.bytes.front());
        class1.push_back(frame.bytes.front());
    }
    EXPECT_EQ(class1, (std::vector<std::uint8_t>{1, 2, 4, 5}));
    EXPECT_EQ(c.queued_bytes, (1u << 20) + 3 * 100);
}

// Between two runtimes: large and small messages from one publisher, and large ones from a
// second beside it, all arrive whole; the first publisher's in its order. Stopping right
// after a large publish still sends it.
TEST(FrameSealer, MessagesOfEverySizeArriveWholeAndInOrder) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t session = pair.open_active_session();
    ASSERT_NE(session, 0u);

    std::mutex mutex;
    std::vector<Bytes> arrived_first;
    std::size_t arrived_second = 0;
    const std::uint64_t subscription = pair.vehicle.subscribe([&](const RuntimeEvent& e) {
        if (e.kind != RuntimeEventKind::message) return;
        const ByteSpan p = e.message_payload();
        std::lock_guard lock(mutex);
        if (e.envelope.type.name == "second") {
            EXPECT_EQ(p.size(), 600'000u);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0x77; }));
            ++arrived_second;
        } else {
            arrived_first.emplace_back(p.begin(), p.end());
        }
    });
    const auto publish = [&](const char* name, const Bytes& payload) {
        return pair.station.publish(pair.to_vehicle, session, family::rpc, 1,
                                    TargetSelector::broadcast(), {"tessnet.core", 2, 0, name},
                                    payload, nullptr, 0, 5000, 1, "");
    };
    const std::vector<std::size_t> sizes = {1 << 20, 10, 300'000, 3 << 20, 0, 262'145, 5, 2 << 20, 40};
    std::vector<Bytes> sent;
    std::thread second([&] {
        const Bytes payload(600'000, 0x77);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(publish("second", payload), 0);
    });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sent.push_back(frame_bytes(sizes[i] + 1, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(publish("first", sent.back()), 0);
    }
    second.join();
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return arrived_first.size() == sent.size() && arrived_second == 6;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(arrived_first.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(arrived_first[i] == sent[i]) << i;
    }

    const Bytes last = frame_bytes(4 << 20, 9);
    ASSERT_EQ(publish("first", last), 0);
    pair.station.stop();
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return arrived_first.size() == sent.size() + 1;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(arrived_first.size(), sent.size() + 1);
        EXPECT_TRUE(arrived_first.back() == last);
    }
    pair.vehicle.unsubscribe(subscription);
}

}  // namespace
}  // namespace tessnet::v2
