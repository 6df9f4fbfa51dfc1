/*
 * Checks publishing from the coalescing key up to delivery between two connected runtimes. In most
 * tests the station publishes and a subscriber or the recorded events on the vehicle show what
 * arrived, so the connection and an active session must stand first. Result codes are compared as
 * plain numbers: 0 is ok, 2 encode_error, 9 rejected, 10 not_found and 12 unsupported. Subscriber
 * callbacks share locals with the test body, which is why those are guarded by a mutex.
 */
#include "libtessnet_ffi/runtime/publish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/runtime_pair.hpp"

namespace tessnet::v2 {
namespace {

using testing::RuntimePair;

TEST(CoalescingKey, NamesSessionFamilyChannelTargetAndType) {
    Envelope e;
    e.session_id = 7;
    e.family = 6;
    e.channel = "cam-1";
    e.target = TargetSelector::entity("uav-1");
    e.type = {"demo.media", 1, 0, "Frame"};
    EXPECT_EQ(coalescing_key(e), "7:6:cam-1:2:uav-1,:demo.media:1:0:Frame");
    // An empty channel and an empty uid list each leave two colons side by side, so the number of
    // fields stays the same.
    e.channel.clear();
    e.target = TargetSelector::broadcast();
    EXPECT_EQ(coalescing_key(e), "7:6::4::demo.media:1:0:Frame");
    // Each uid brings its own comma, the last one too, hence "a,b," before the colon.
    e.target = {TargetKind::group, {"a", "b"}};
    EXPECT_EQ(coalescing_key(e), "7:6::3:a,b,:demo.media:1:0:Frame");
}

// A station and a vehicle whose session negotiated x 1.2 (the station offers 1.4).
class Publishing : public ::testing::Test {
protected:
    static RuntimeConfig config(std::string uid, std::uint16_t minor) {
        RuntimeConfig c = testing::loopback_config(std::move(uid));
        c.profiles = {{"x", 1, minor, ""}};
        // Small enough that a payload of 3100 bytes is too large for class 2 yet still below the
        // full limit.
        c.max_receive_bytes = 4000;  // queue limits: 4000, and 3000 for classes 2 to 4
        return c;
    }

    void SetUp() override {
        ASSERT_TRUE(pair_.connect());
        session_ = pair_.open_active_session();
        ASSERT_NE(session_, 0u);
    }

    // Session 0 stands for the fixture's own session, which works because SetUp insists on an id
    // other than 0. The correlation id 41, the ttl 8000 and the payload byte 7 are fixed here and
    // looked for again on arrival.
    std::uint16_t publish(TypeRef type, MessageHandle* handle = nullptr, QosClass qos = 1,
                          std::string channel = "", TargetSelector target = TargetSelector::broadcast(),
                          std::size_t payload_bytes = 3, std::uint64_t session = 0,
                          MessageFamily message_family = family::rpc) {
        return pair_.station.publish(pair_.to_vehicle, session == 0 ? session_ : session,
                                     message_family, 1, target, type, Bytes(payload_bytes, 7),
                                     handle, 41, 8000, qos, channel);
    }

    // The first configuration is the station's, so its messages arrive with source uid gcs-1.
    RuntimePair pair_{config("gcs-1", 4), config("vehicle-1", 2)};
    std::uint64_t session_ = 0;
};

TEST_F(Publishing, ProfileGateAllowsTheNegotiatedMinorAndBelow) {
    for (std::uint16_t minor : {0, 1, 2}) EXPECT_EQ(publish({"x", 1, minor, "m"}), 0) << minor;
    // Refused in turn for a minor above the negotiated 2, for another major and for a profile
    // neither side offers.
    EXPECT_EQ(publish({"x", 1, 3, "m"}), 12);
    EXPECT_EQ(publish({"x", 2, 0, "m"}), 12);
    EXPECT_EQ(publish({"y", 1, 0, "m"}), 12);
    // The core namespace is in neither configuration's profiles and passes all the same, since
    // send does not gate it.
    EXPECT_EQ(publish({"tessnet.core", 2, 0, "m"}), 0);
    EXPECT_TRUE(pair_.station.session_supports_profile(pair_.to_vehicle, session_, "x", 1, 2));
    EXPECT_FALSE(pair_.station.session_supports_profile(pair_.to_vehicle, session_, "x", 1, 3));
}

TEST_F(Publishing, RefusalsHaveTheirCodesAndLeaveTheHandleAlone) {
    // Recognisable values, so that any write to the handle by a refused publish would show at the
    // end.
    const MessageHandle untouched{1, 2, 3};
    MessageHandle handle = untouched;
    struct Case {
        const char* name;
        std::uint16_t result;
    };
    // The calls run while the array is built, in the order listed, and stop at successive steps of
    // send: the profile gate, the connection lookup (twice), the encoding (twice) and the queue.
    // The third case uses an unknown session and would fail the gate with 12, but session control
    // skips it and gets as far as the missing connection.
    const Case cases[] = {
        {"application type on an unknown session",
         pair_.station.publish(pair_.to_vehicle, 999, family::rpc, 1, TargetSelector::broadcast(),
                               {"x", 1, 0, "m"}, {}, &handle, 0, 0, 1, "")},
        {"control type to a peer without a connection",
         pair_.station.publish("tcp://127.0.0.1:1", session_, family::rpc, 1,
                               TargetSelector::broadcast(), {"tessnet.core", 2, 0, "m"}, {}, &handle,
                               0, 0, 1, "")},
        {"session control to a peer without a connection",
         pair_.station.publish("tcp://127.0.0.1:1", 999, family::session_control, 1,
                               TargetSelector::broadcast(), {"x", 1, 0, "m"}, {}, &handle, 0, 0, 1, "")},
        {"channel with a space", publish({"x", 1, 0, "m"}, &handle, 1, "cam 1")},
        {"broadcast that lists a uid",
         publish({"x", 1, 0, "m"}, &handle, 1, "", {TargetKind::broadcast, {"uav-1"}})},
        {"class-2 frame over three quarters of the limit",
         publish({"x", 1, 0, "m"}, &handle, 2, "", TargetSelector::broadcast(), 3100)},
    };
    // One code for each case above, in the same order; a new case needs its code at the same
    // position.
    const std::uint16_t expected[] = {12, 10, 10, 2, 2, 9};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].name;
    }
    EXPECT_EQ(handle.session_id, untouched.session_id);
    EXPECT_EQ(handle.message_id, untouched.message_id);
    EXPECT_EQ(handle.correlation_id, untouched.correlation_id);
}

TEST_F(Publishing, MessageIdsIncreaseAndFailedPublishesUseOneUp) {
    MessageHandle first;
    ASSERT_EQ(publish({"x", 1, 0, "m"}, &first), 0);
    EXPECT_EQ(first.session_id, session_);
    EXPECT_EQ(first.correlation_id, 41u);
    // Minor 9 is above the negotiated 2, so the gate refuses it after publish has already taken an
    // id.
    ASSERT_EQ(publish({"x", 1, 9, "m"}), 12);
    MessageHandle second;
    ASSERT_EQ(publish({"x", 1, 0, "m"}, &second), 0);
    // If the first message got id n, the refused one used n + 1 and this one has n + 2.
    EXPECT_EQ(second.message_id, first.message_id + 2);

    // Matched by id, because the first message reaches the same recorder.
    const auto arrived = pair_.vehicle_events->wait_for([&](const RuntimeEvent& e) {
        return e.kind == RuntimeEventKind::message && e.envelope.message_id == second.message_id;
    });
    ASSERT_TRUE(arrived.has_value());
    const Envelope& e = arrived->event.envelope;
    EXPECT_EQ(e.source_uid, "gcs-1");
    EXPECT_EQ(e.correlation_id, 41u);
    EXPECT_EQ(e.ttl_ms, 8000u);
    EXPECT_EQ(e.payload, Bytes(3, 7));
    EXPECT_EQ(arrived->event.peer.id, pair_.to_station);
}

// A received payload reaches subscribers where it lies in the receive buffer: the event's
// envelope keeps only its length, and an owned copy keeps the bytes.
TEST(PublishedPayloads, ArriveBorrowedFromTheReceiveBufferAndWholeInAnOwnedCopy) {
    RuntimePair pair;
    ASSERT_TRUE(pair.connect());
    const std::uint64_t session = pair.open_active_session();
    ASSERT_NE(session, 0u);
    // The second size is above the 262,144 bytes the receive loop asks for at most in one read, so
    // it needs at least three reads and is hashed as it comes; the first fits a single read's
    // hashing.
    const struct {
        const char* what;
        std::size_t bytes;
    } cases[] = {{"small", 64}, {"several reads", 700'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload(c.bytes);
        // The step 31 is odd, so the pattern repeats only after 256 bytes and a piece shifted by
        // less would show: index 8 gives 255, index 9 gives 286, stored as 30.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);

        std::mutex mutex;
        bool seen = false;
        bool borrowed = false;
        Bytes seen_payload;
        // The callback holds references to this round's locals, so it has to be unsubscribed
        // before the round ends.
        const std::uint64_t subscription = pair.vehicle.subscribe([&](const RuntimeEvent& e) {
            if (e.kind != RuntimeEventKind::message) return;
            std::lock_guard lock(mutex);
            borrowed = e.envelope.payload.empty() && e.envelope.payload_length == c.bytes &&
                       !e.borrowed_payload.empty();
            // Copied inside the callback: the span points into the receive buffer, and the frame
            // is consumed there once its handling returns.
            const ByteSpan p = e.message_payload();
            seen_payload.assign(p.begin(), p.end());
            // Set last and under the same lock, so whoever sees it true finds the other two values
            // complete.
            seen = true;
        });
        MessageHandle handle;
        ASSERT_EQ(pair.station.publish(pair.to_vehicle, session, family::rpc, 1,
                                       TargetSelector::broadcast(), {"tessnet.core", 2, 0, "probe"},
                                       payload, &handle, 0, 5000, 1, ""),
                  0);
        EXPECT_TRUE(testing::eventually([&] {
            std::lock_guard lock(mutex);
            return seen;
        }));
        pair.vehicle.unsubscribe(subscription);
        EXPECT_TRUE(borrowed);
        EXPECT_EQ(seen_payload, payload);

        // The recorder's event outlives the callback, so it must own its bytes: nothing borrowed,
        // and the whole payload in the envelope.
        const auto recorded = pair.vehicle_events->wait_for([&](const RuntimeEvent& e) {
            return e.kind == RuntimeEventKind::message && e.envelope.message_id == handle.message_id;
        });
        ASSERT_TRUE(recorded.has_value());
        EXPECT_TRUE(recorded->event.borrowed_payload.empty());
        EXPECT_EQ(recorded->event.envelope.payload, payload);
    }
}

TEST(SessionQueries, SameIdUnderAnotherPeerIsAnotherSession) {
    RuntimePair pair;
    // A runtime that was never started reports port 0, as a stopped one does below.
    EXPECT_EQ(Runtime().listening_port(), 0);
    ASSERT_TRUE(pair.connect());
    const std::uint64_t id = pair.open_active_session();
    ASSERT_NE(id, 0u);
    // Sessions are keyed by peer and id together. The vehicle knows the station as to_station;
    // to_vehicle is the station's name for the other end, so the same id is not found under it.
    EXPECT_TRUE(pair.vehicle.session(pair.to_station, id, nullptr));
    EXPECT_FALSE(pair.vehicle.session(pair.to_vehicle, id, nullptr));
    EXPECT_FALSE(pair.vehicle.session(pair.to_station, id + 1, nullptr));
    EXPECT_EQ(pair.vehicle.sessions().size(), 1u);
    pair.vehicle.stop();
    EXPECT_EQ(pair.vehicle.listening_port(), 0);
    EXPECT_TRUE(pair.vehicle.sessions().empty());
}

// Bytes told apart by their first one.
Bytes tagged_bytes(std::size_t size, std::uint8_t tag) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + tag);
    // Needs at least one byte, since an empty vector has no front; the callers below never ask for
    // size 0.
    bytes.front() = tag;
    return bytes;
}

// Between two runtimes: large and small messages from one publisher, and large ones from a
// second beside it, all arrive whole; the first publisher's in its order. Stopping right
// after a large publish still sends it.
TEST(Publish, MessagesOfEverySizeArriveWholeAndInOrder) {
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
        // The type name tells the two publishers apart, as both use the same session, family and
        // channel.
        if (e.envelope.type.name == "second") {
            EXPECT_EQ(p.size(), 600'000u);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0x77; }));
            ++arrived_second;
        } else {
            arrived_first.emplace_back(p.begin(), p.end());
        }
    });
    // The core namespace passes the profile gate, so the default pair needs no profile of its own
    // here.
    const auto publish = [&](const char* name, const Bytes& payload) {
        return pair.station.publish(pair.to_vehicle, session, family::rpc, 1,
                                    TargetSelector::broadcast(), {"tessnet.core", 2, 0, name},
                                    payload, nullptr, 0, 5000, 1, "");
    };
    // Sizes on both sides of those a publisher hashes as it copies, and of those it copies
    // around the caches.
    const std::vector<std::size_t> sizes = {1 << 20, 10, 300'000, 3 << 20, 0, 262'145, 5, 2 << 20, 40};
    std::vector<Bytes> sent;
    std::thread second([&] {
        const Bytes payload(600'000, 0x77);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(publish("second", payload), 0);
    });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // One byte is added to each size, so the entry 0 still sends a single byte, its tag. The
        // tag is the index, which makes a swapped or lost message visible.
        sent.push_back(tagged_bytes(sizes[i] + 1, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(publish("first", sent.back()), 0);
    }
    second.join();
    // Waits for both totals, since an accepted publish only means the frame is queued, not that it
    // has arrived.
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return arrived_first.size() == sent.size() && arrived_second == 6;
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(arrived_first.size(), sent.size());
        // Comparing by index checks content and order at once. How the second publisher's messages
        // fall between these is left open.
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(arrived_first[i] == sent[i]) << i;
    }

    // Tag 9 is the first one the loop above did not use, as its indexes end at 8.
    const Bytes last = tagged_bytes(4 << 20, 9);
    ASSERT_EQ(publish("first", last), 0);
    // Stopping at once may find the 4 MiB frame still queued or partly sent; the wait below passes
    // only if it is delivered all the same.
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
