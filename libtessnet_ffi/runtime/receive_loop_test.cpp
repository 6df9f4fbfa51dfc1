/*
 * Checks how a received byte stream is cut into frames, how damaged and oversized input is dropped
 * or ends the connection, and how the receive buffer keeps and hashes its bytes. The tests without
 * a socket build frames with frame(), damage or join them, split them into reads and push these
 * through absorb_reads(), which returns the recorded names and errors in a Seen. The ReceiveLoop
 * tests send the same kinds of bytes over a connection to a running runtime and look at the events
 * it reports. There start() must come first, since it connects the peer and opens the session the
 * frames belong to. Events arrive from another thread, so those tests wait for a late event before
 * they count the earlier ones.
 */
#include "libtessnet_ffi/runtime/receive_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/testing/event_recorder.hpp"
#include "libtessnet_ffi/runtime/testing/scripted_peer.hpp"

namespace tessnet::v2 {
namespace {

using testing::EventRecorder;
using testing::frame_of;
using testing::ScriptedPeer;
using namespace std::chrono_literals;

// Goes into the envelopes built here and into open_session() in the fixture; the two must agree
// for the frames to belong to the opened session.
constexpr std::uint64_t kSession = 1;

// The payload is all 0x5A, the letter Z, so it cannot contain the "TNET" magic and mislead a
// search for the next frame. payload_bytes is not the size of the result: the envelope and framing
// come on top, which is why tests derive exact limits from size().
Bytes frame(std::string name, QosClass qos = 1, std::size_t payload_bytes = 0) {
    return frame_of(
        testing::session_envelope(kSession, std::move(name), Bytes(payload_bytes, 0x5A), qos));
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// What a receive sink saw: type names of the envelopes, and "code:text" of the errors.
struct Seen {
    // Names are copied into strings, because the view given to the sink ends with the call.
    std::vector<std::string> envelopes;
    std::vector<std::string> errors;

    // The callbacks hold this Seen by address, so the sink must not be used once the Seen has been
    // moved or destroyed. absorb_reads() makes its last call through the sink before it returns
    // the Seen.
    ReceiveSink sink() {
        return {[this](const FrameView& f) { envelopes.emplace_back(f.type_name); },
                [this](std::uint16_t code, std::string_view text) {
                    errors.push_back(std::to_string(code) + ":" + std::string(text));
                }};
    }
};

// Feeds the reads one after another, as the receive loop does.
Seen absorb_reads(const std::vector<Bytes>& reads, std::uint64_t cap, bool* kept = nullptr,
                  std::size_t* left = nullptr) {
    Seen seen;
    ReceiveBuffer buffer;
    const ReceiveSink sink = seen.sink();
    bool go_on = true;
    // One buffer serves all reads, so a frame left partial by one read is completed by the next.
    // The first false ends the feeding, as it would end a connection, and the remaining reads are
    // never seen.
    for (const Bytes& read : reads) {
        buffer.append(read.data(), read.size());
        go_on = absorb_received_bytes(buffer, cap, sink);
        if (!go_on) break;
    }
    if (kept != nullptr) *kept = go_on;
    // Taken after a refusal too, so it then counts whatever the refused call left in the buffer.
    if (left != nullptr) *left = buffer.size();
    return seen;
}

// Overwrites the 16-bit little-endian field at offset 8 and nothing else; the trailer is not
// recomputed. The frame is taken by value, so the caller's copy stays whole and can be reused.
Bytes with_header_length(Bytes f, std::uint16_t header_length) {
    store_le<std::uint16_t>(f.data() + 8, header_length);
    return f;
}

// XOR with 0xFF changes the last byte whatever it was. The lengths stay valid, so the receiver can
// still find the end of the frame and drop exactly that much.
Bytes with_broken_trailer(Bytes f) {
    f.back() ^= 0xFF;
    return f;
}

constexpr std::uint64_t kCap = kDefaultMaxReceiveBytes;
using Names = std::vector<std::string>;

// Reads fed to a fresh buffer, and what must come of them.
struct ReadsCase {
    const char* name;
    std::vector<Bytes> reads;
    Names envelopes;
    Names errors;
    // Bytes still in the buffer after the last read: 0 when everything was cut or dropped, more
    // when a partial frame is waiting.
    std::size_t left;
};

// Taking the array by reference lets n be deduced, so a new case needs no count. The case name is
// streamed into each check, because all cases fail on the same lines.
template <std::size_t n>
void expect_each(const ReadsCase (&cases)[n]) {
    for (const ReadsCase& c : cases) {
        std::size_t left = 0;
        const Seen seen = absorb_reads(c.reads, kCap, nullptr, &left);
        EXPECT_EQ(seen.envelopes, c.envelopes) << c.name;
        EXPECT_EQ(seen.errors, c.errors) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(FrameCutting, FramesAreCutWhateverTheReadBoundaries) {
    const Bytes a = frame("a");
    const Bytes b = frame("b");
    EXPECT_EQ(absorb_reads({joined({a, b})}, kCap).envelopes, (Names{"a", "b"}));

    // The smallest possible reads: each call but the last sees an incomplete frame and must keep
    // it without reporting an error.
    std::vector<Bytes> byte_by_byte;
    for (std::uint8_t byte : a) byte_by_byte.push_back({byte});
    // Starts at 1 so that the check for 0 below also proves the value was written.
    std::size_t left = 1;
    const Seen slow = absorb_reads(byte_by_byte, kCap, nullptr, &left);
    EXPECT_EQ(slow.envelopes, (Names{"a"}));
    EXPECT_TRUE(slow.errors.empty());
    EXPECT_EQ(left, 0u);
}

TEST(FrameCutting, ResynchronisesOnTheMagic) {
    const Bytes a = frame("a");
    const Bytes b = frame("b");
    // The outcome depends on what is wrong. Bytes that begin no magic vanish without an error. A
    // magic followed by an impossible header gives code 3 and costs one byte, so the search can go
    // on right behind it. A bad trailer gives code 4 and costs the whole frame. In each damaged
    // case the intact frame behind must still come out.
    const ReadsCase cases[] = {
        {"two stray bytes before a frame", {joined({{0x01, 0x02}, a})}, {"a"}, {}, 0},
        {"a thousand bytes without magic", {Bytes(1000, 0x20)}, {}, {}, 0},
        {"a trailing partial magic goes with the garbage", {joined({Bytes(50, 0x20), {'T', 'N', 'E'}})},
         {}, {}, 0},
        {"header length 79 costs one byte and one rejection",
         {joined({with_header_length(a, 79), b})}, {"b"}, {"3:wire frame rejected"}, 0},
        {"a broken trailer drops the frame whole", {joined({with_broken_trailer(a), b})}, {"b"},
         {"4:wire frame rejected"}, 0},
        {"a partial frame waits for its rest", {Bytes(a.begin(), a.end() - 1)}, {}, {}, a.size() - 1},
    };
    expect_each(cases);
}

// `bytes` of "TNET" over and over: every magic begins an impossible header.
Bytes repeated_magic(std::size_t bytes) {
    Bytes out;
    // The literal has five characters with its terminating zero; i % 4 keeps to the four letters.
    // For 6 bytes the result is "TNETTN".
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>("TNET"[i % 4]));
    return out;
}

// The bytes in reads of at most the receive loop's read size.
std::vector<Bytes> in_reads(const Bytes& bytes) {
    std::vector<Bytes> reads;
    for (std::size_t at = 0; at < bytes.size(); at += kReadChunkBytes) {
        // The last read is shorter when the size is no multiple of the chunk. 64 KiB of magic plus
        // a gap and a frame gives eight full reads of 8192 bytes and one with the rest, so a run
        // must be remembered from read to read.
        const std::size_t n = std::min(kReadChunkBytes, bytes.size() - at);
        reads.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return reads;
}

TEST(FrameCutting, ARunOfResynchronisationIsOneRejection) {
    const Bytes a = frame("a");
    const Bytes b = frame("b");
    const Names once{"3:wire frame rejected"};
    const Names twice{"3:wire frame rejected", "3:wire frame rejected"};
    struct Case {
        const char* name;
        Bytes bytes;
        Names envelopes;
        Names errors;
    };
    // Blanks after the last magic, so that its impossible lengths do not reach into the frame.
    const Bytes gap(20, 0x20);
    // repeated_magic(40) holds ten impossible headers, yet one error is expected for them and for
    // more magic behind garbage. Only a whole frame in between makes the next bad header count
    // again, hence two errors in the last case.
    const Case cases[] = {
        {"64 KiB of repeated magic over many reads", joined({repeated_magic(64 * 1024), gap, b}),
         {"b"}, once},
        {"garbage inside the run does not end it",
         joined({repeated_magic(40), Bytes(300, 0x20), repeated_magic(40), gap, b}), {"b"}, once},
        {"a whole frame ends the run",
         joined({repeated_magic(40), gap, a, repeated_magic(40), gap, b}), {"a", "b"}, twice},
    };
    for (const Case& c : cases) {
        const Seen seen = absorb_reads(in_reads(c.bytes), kCap);
        EXPECT_EQ(seen.envelopes, c.envelopes) << c.name;
        EXPECT_EQ(seen.errors, c.errors) << c.name;
    }
}

// A frame of several large reads, whose payload bytes all differ in their neighbourhood.
Bytes large_frame(std::string name, std::size_t payload_bytes) {
    Bytes payload(payload_bytes);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The multiplier alone repeats every 256 bytes; the shifted term changes the pattern every
        // 512, so neighbouring stretches differ. Index 0 gives 0 and index 512 gives 1. Bytes
        // hashed twice, skipped or taken from the wrong place therefore tend to show in the hash.
        payload[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    }
    return frame_of(testing::session_envelope(kSession, std::move(name), std::move(payload), 4));
}

// `bytes` cut at the given lengths; the last read takes what is left.
std::vector<Bytes> cut_at(const Bytes& bytes, std::initializer_list<std::size_t> lengths) {
    // The lengths together must not exceed the size of the input, or the iterators run past its
    // end. The closing read is added even if nothing is left for it. For lengths 8192, 262144 and
    // 262144 the first three reads bring 532480 bytes and the fourth the remainder.
    std::vector<Bytes> reads;
    std::size_t at = 0;
    for (std::size_t n : lengths) {
        reads.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    reads.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return reads;
}

// A large frame is hashed behind the reads that bring it: whatever the reads, it arrives
// (or is rejected) exactly as a frame hashed at once, in order with what follows.
TEST(FrameCutting, LargeFramesHashedWhileTheyArriveDecodeAsAnyOther) {
    const Bytes big = large_frame("big", 600'000);
    const Bytes b = frame("b");
    const Bytes mid = frame("mid", 1, 3000);
    const Bytes big_then_b = joined({big, b});
    // The cuts fall at awkward places: after 14 bytes, after a single byte, and 7 bytes after a
    // long read. The 40-byte first read is followed by everything else at once, so bytes of later
    // frames arrive together with the large one and must not enter its hash. The last case keeps
    // all but one byte, so nothing may be delivered or dropped yet.
    const ReadsCase cases[] = {
        {"the receive loop's reads", cut_at(big_then_b, {8192, 262144, 262144}), {"big", "b"}, {}, 0},
        {"uneven reads, the next frame with the last bytes",
         cut_at(big_then_b, {14, 100'000, 1, 300'001, 7}), {"big", "b"}, {}, 0},
        {"one read far past the room made for the frame",
         cut_at(joined({big, mid, b, mid}), {40}), {"big", "mid", "b", "mid"}, {}, 0},
        {"two large frames back to back", cut_at(joined({big, big, b}), {9000, 600'000}),
         {"big", "big", "b"}, {}, 0},
        {"stray bytes before it", cut_at(joined({{0x01, 0x02}, big, b}), {5000, 250'000}),
         {"big", "b"}, {}, 0},
        {"a broken trailer drops it whole", cut_at(joined({with_broken_trailer(big), b}), {8192, 400'000}),
         {"b"}, {"4:wire frame rejected"}, 0},
        {"a partial frame waits for its rest", cut_at(Bytes(big.begin(), big.end() - 1), {8192, 262144}),
         {}, {}, big.size() - 1},
    };
    expect_each(cases);
}

TEST(FrameCutting, FrameLongerThanTheCapIsRejected) {
    const Bytes big = frame("big", 4, 500);
    // Only 100 bytes are fed, well under the cap of 300, so the buffer itself does not overflow.
    // The rejection has to come from the length the header announces, as the payload alone is 500
    // bytes, and must not wait for the rest.
    const Seen seen = absorb_reads({Bytes(big.begin(), big.begin() + 100)}, 300);
    EXPECT_EQ(seen.errors, (Names{"3:wire frame rejected"}));
}

TEST(ReceiveCap, ValidFramesPushedOverTheCapByAReadAreDispatched) {
    // A class-1 frame close to the cap, its last bytes arriving with the next frame.
    const Bytes near = frame("near", 1, 900);
    const Bytes next = frame("next", 1, 200);
    // The first read leaves 5 bytes of the frame outstanding and stays under the cap. The second
    // brings those 5 and the next frame, which takes the buffer over it. Cutting whole frames
    // before checking for overflow empties the buffer; in the other order the class-1 frame in
    // front would block the recovery and end the connection.
    const std::uint64_t cap = near.size() + 10;
    const Bytes first(near.begin(), near.end() - 5);
    const Bytes rest = joined({Bytes(near.end() - 5, near.end()), next});
    bool kept = false;
    const Seen seen = absorb_reads({first, rest}, cap, &kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(seen.envelopes, (Names{"near", "next"}));
    EXPECT_TRUE(seen.errors.empty());
}

TEST(ReceiveCap, OverflowDropsLossyFramesOrEndsTheConnection) {
    const std::uint64_t cap = 1000;
    const Bytes small = frame("small", 1, 100);

    bool kept = false;
    // The 2000-byte payload exceeds the cap, so this frame cannot be delivered. As class 4 it may
    // be dropped whole, which leaves the small frame to be cut as usual.
    const Seen lossy = absorb_reads({joined({frame("lossy", 4, 2000), small})}, cap, &kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(lossy.errors, (Names{"3:receive buffer dropped lossy frames"}));
    EXPECT_EQ(lossy.envelopes, (Names{"small"}));

    // The same sizes with class 1 in front: nothing may be dropped, so the call fails, and even
    // the small frame that would fit is not delivered.
    const Seen control = absorb_reads({joined({frame("control", 1, 2000), small})}, cap, &kept);
    EXPECT_FALSE(kept);
    EXPECT_EQ(control.errors, (Names{"3:receive buffer limit exceeded"}));
    EXPECT_TRUE(control.envelopes.empty());
}

// Reads land in room that is reused, not cleared: what a short read did not fill, the
// next read's bytes follow directly, and consumed bytes never come back.
TEST(ReceiveBufferRoom, ShortReadsConsumesAndRewritesKeepTheBytesInOrder) {
    ReceiveBuffer buffer;
    Bytes expected;
    std::uint8_t next = 0;
    // Asks for room, fills only part of it and commits that part; used must not exceed room. The
    // bytes are read back through the same pointer after the commit, so commit must not move them.
    // The counter wraps after 255, which is harmless since expected stores the same values.
    auto read = [&](std::size_t room, std::size_t used) {
        std::uint8_t* into = buffer.prepare(room);
        for (std::size_t i = 0; i < used; ++i) into[i] = next++;
        buffer.commit(used);
        for (std::size_t i = 0; i < used; ++i) expected.push_back(into[i]);
    };
    auto consume = [&](std::size_t n) {
        buffer.consume(n);
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // The sizes run 100, 100, 40, 5040, 1040 and 1056, with consumed bytes in front and unused
    // room behind, so a stale or misplaced byte breaks the comparison.
    read(8192, 100);
    read(8192, 0);
    consume(60);
    read(262144, 5000);
    consume(4000);
    read(16, 16);
    ASSERT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), expected);
    // The callback edits the stored bytes directly and returns their new count, 1046, which
    // rewrite must pass back. The read that follows has to append behind the shortened content,
    // not where the old end was.
    const std::size_t kept = buffer.rewrite([](Bytes& bytes) {
        bytes.erase(bytes.begin(), bytes.begin() + 10);
        return bytes.size();
    });
    expected.erase(expected.begin(), expected.begin() + 10);
    EXPECT_EQ(kept, expected.size());
    read(8192, 7);
    ASSERT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), expected);
    consume(expected.size());
    EXPECT_TRUE(buffer.empty());
    read(8192, 3);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + buffer.size()), expected);
}

// The front hash follows reads of any size while the storage grows and compacts under it,
// and comes out only for the length it was started for, once all of it is here.
TEST(ReceiveBufferRoom, TheFrontHashFollowsTheReadsWhereverTheBytesMove) {
    Bytes bytes((1 << 20) + 77);
    // A fixed non-zero start makes the bytes the same in every run; from zero, the shifts and XORs
    // would give zero for ever.
    std::uint32_t x = 0x9E3779B9u;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    struct Case {
        const char* name;
        std::size_t stray;                // consumed bytes in front: the next read compacts
        std::vector<std::size_t> reads;   // bytes each read brings
        std::size_t started_after;        // reads before the run starts
    };
    // The reads of each case add up to 1048653, the size of bytes. A started_after equal to the
    // number of reads means the run starts only once everything is stored.
    const Case cases[] = {
        {"one read", 0, {bytes.size()}, 1},
        {"the receive loop's reads", 0, {8192, 262144, 262144, 262144, 254029}, 1},
        {"single bytes, then the rest", 0, {1, 2, 3, 4, 5, bytes.size() - 15}, 3},
        {"behind consumed bytes", 5000, {100'000, 50, 700'000, 248'603}, 1},
    };
    for (const Case& c : cases) {
        ReceiveBuffer buffer;
        std::size_t at = 0;
        if (c.stray > 0) {
            std::uint8_t* into = buffer.prepare(c.stray);
            std::memset(into, 0xAB, c.stray);
            buffer.commit(c.stray);
            // Consumed in two steps, 4999 and then 1, so the buffer passes through a state with
            // one live byte before it is empty.
            buffer.consume(c.stray - 1);
            buffer.consume(1);
        }
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            // Called before the read with this index, so the bytes of earlier reads are already
            // stored and must be included. In the second case 8192 are there when the run starts.
            if (i == c.started_after) buffer.hash_front(bytes.size());
            std::uint8_t* into = buffer.prepare(c.reads[i] + 4096);
            std::memcpy(into, bytes.data() + at, c.reads[i]);
            // The filler is never committed; if hashing ran past the committed end, it would enter
            // the hash and the final comparison would fail.
            std::memset(into + c.reads[i], 0xCD, 4096);  // room the read did not fill
            const std::size_t hashed_before = buffer.front_hashed();
            buffer.commit(c.reads[i]);
            // Keeping the bytes hashes nothing; the hash is a step of its own.
            EXPECT_EQ(buffer.front_hashed(), hashed_before) << c.name;
            buffer.hash_arrived();
            if (buffer.hashing_front()) {
                // After the catch-up step every stored byte of the run is hashed. In the second
                // case the second read brings this to 8192 + 262144 = 270336.
                EXPECT_EQ(buffer.front_hashed(), std::min(bytes.size(), at + c.reads[i])) << c.name;
            }
            at += c.reads[i];
            if (at < bytes.size()) {
                EXPECT_FALSE(buffer.take_front_hash(bytes.size())) << c.name;
                if (i >= c.started_after) {
                    EXPECT_TRUE(buffer.hashing_front()) << c.name;  // asking early ends nothing
                }
            }
        }
        // No hash_arrived() follows here, so starting the run or taking its result has to cover
        // the stored bytes.
        if (c.started_after >= c.reads.size()) buffer.hash_front(bytes.size());
        ASSERT_EQ(at, bytes.size()) << c.name;
        // A wrong length yields nothing and leaves the run alive, since the next line still gets
        // the hash. A successful take ends it.
        EXPECT_FALSE(buffer.take_front_hash(bytes.size() - 1)) << c.name;
        EXPECT_EQ(buffer.take_front_hash(bytes.size()), fnv1a32_chain(bytes.data(), bytes.size()))
            << c.name;
        EXPECT_FALSE(buffer.take_front_hash(bytes.size())) << c.name << ": the run ended";
    }

    // A run dropped by consuming the frame leaves nothing for the next one.
    ReceiveBuffer buffer;
    // Everything is written but only half committed, so the run for the full length is still
    // unfinished when bytes are consumed.
    std::memcpy(buffer.prepare(bytes.size()), bytes.data(), bytes.size());
    buffer.commit(bytes.size() / 2);
    buffer.hash_front(bytes.size());
    buffer.consume(10);
    EXPECT_FALSE(buffer.hashing_front());
    // The new run starts at the current front, which is byte 10 of the source after the consume,
    // so its 300 bytes are 10 to 309.
    buffer.hash_front(300);
    EXPECT_EQ(buffer.take_front_hash(300), fnv1a32_chain(bytes.data() + 10, 300));
}

TEST(RecoverReceiveOverflow, ShrinksOnlyUpToTheFirstControlFrame) {
    const Bytes l3 = frame("l3", 3, 100);
    const Bytes l4 = frame("l4", 4, 100);
    const Bytes c1 = frame("c1", 1, 100);
    const Bytes c2 = frame("c2", 2, 100);
    struct Case {
        const char* name;
        Bytes buffer;
        std::uint64_t limit;
        bool result;
        Bytes after;
    };
    // Limits equal to the size of one frame check that an exact fit is enough. In the last case
    // the leading class-4 frame is gone although the result is false: a failed recovery can still
    // have shortened the buffer. The class-4 frame behind the class-2 one stays, because dropping
    // works only from the front.
    const Case cases[] = {
        {"under the limit nothing happens", l4, 1000, true, l4},
        {"a class-4 frame in front goes", joined({l4, c1}), c1.size(), true, c1},
        {"class-3 and class-4 frames go until it fits", joined({l3, l4, l3, c1}), c1.size(), true, c1},
        {"garbage before a frame goes", joined({Bytes(30, 0x20), l4, c1}), c1.size(), true, c1},
        {"garbage without magic empties the buffer", Bytes(300, 0x20), 100, true, {}},
        {"a class-1 frame in front stands", joined({c1, l4}), c1.size(), false, joined({c1, l4})},
        {"a class-2 frame behind lossy ones stands", joined({l4, c2, l4}), c2.size(), false,
         joined({c2, l4})},
    };
    for (const Case& c : cases) {
        // A copy, as the call edits the buffer in place and the cases are const.
        Bytes buffer = c.buffer;
        EXPECT_EQ(recover_receive_overflow(&buffer, c.limit), c.result) << c.name;
        EXPECT_EQ(buffer, c.after) << c.name;
    }
    EXPECT_FALSE(recover_receive_overflow(nullptr, 10));
}

// The receive loop of a real runtime, fed by a scripted peer.
class ReceiveLoop : public ::testing::Test {
protected:
    void start(std::uint64_t max_receive_bytes = kDefaultMaxReceiveBytes) {
        RuntimeConfig config;
        config.endpoint_uid = "gcs-1";
        // Port 0 lets the system pick a free port, which can be asked for only after the start.
        config.listen_port = 0;
        config.max_receive_bytes = max_receive_bytes;
        ASSERT_EQ(runtime_.start(config), 0);
        peer_.emplace(ScriptedPeer::connect(runtime_.listening_port()));
        // The link must be up before the session is opened on it.
        ASSERT_TRUE(events_.wait_for(testing::link_event(true)));
        ASSERT_TRUE(peer_->open_session(kSession));
    }

    // Declared before the recorder, which is built on it; members are destroyed in reverse order,
    // so the runtime goes last.
    Runtime runtime_;
    EventRecorder events_{runtime_};
    std::optional<ScriptedPeer> peer_;
};

TEST_F(ReceiveLoop, StrayBytesBeforeAFrameCostNothing) {
    start();
    ASSERT_TRUE(peer_->send_bytes(joined({{0x00, 0x01}, frame("hello")})));
    const auto message = events_.wait_for(testing::message_event("hello"));
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->thread, std::this_thread::get_id());
    EXPECT_EQ(message->event.peer.id, peer_->runtime_side_peer_id());
    EXPECT_EQ(message->event.envelope.source_uid, "vehicle-1");
    EXPECT_EQ(events_.count([](const RuntimeEvent& e) { return e.kind == RuntimeEventKind::error; }),
              0u);
}

TEST_F(ReceiveLoop, ImpossibleHeaderIsRejectedOnceAndTheNextFrameArrives) {
    start();
    ASSERT_TRUE(peer_->send_bytes(joined({with_header_length(frame("bad"), 79), frame("after")})));
    // The bad header lies ahead of this frame in the stream, so its error has been reported by the
    // time the frame arrives and the counts below are meaningful.
    ASSERT_TRUE(events_.wait_for(testing::message_event("after")));
    EXPECT_EQ(events_.count(testing::error_text_event("wire frame rejected")), 1u);
    EXPECT_EQ(events_.count(testing::error_event(3)), 1u);
}

TEST_F(ReceiveLoop, BrokenTrailerIsReportedAndTheLinkStaysUp) {
    start();
    ASSERT_TRUE(peer_->send_bytes(with_broken_trailer(frame("bad"))));
    const auto error = events_.wait_for(testing::error_event(4));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->event.error_text, "wire frame rejected");
    // Sent only after the error was seen, so its arrival shows that the same connection is still
    // read.
    ASSERT_TRUE(peer_->send_bytes(frame("after")));
    ASSERT_TRUE(events_.wait_for(testing::message_event("after")));
    EXPECT_EQ(events_.count(testing::link_event(false)), 0u);
}

TEST_F(ReceiveLoop, LossyOverflowIsRecovered) {
    start(1000);
    ASSERT_TRUE(peer_->send_bytes(joined({frame("lossy", 4, 2000), frame("small", 1, 100)})));
    ASSERT_TRUE(events_.wait_for(testing::message_event("small")));
    EXPECT_EQ(events_.count(testing::error_text_event("receive buffer dropped lossy frames")), 1u);
    EXPECT_EQ(events_.count(testing::link_event(false)), 0u);
}

TEST_F(ReceiveLoop, ControlOverflowEndsTheConnectionOnce) {
    start(1000);
    ASSERT_TRUE(peer_->send_bytes(joined({frame("control", 1, 2000), frame("small", 1, 100)})));
    ASSERT_TRUE(events_.wait_for(testing::link_event(false)));
    EXPECT_EQ(events_.count(testing::error_text_event("receive buffer limit exceeded")), 1u);
    EXPECT_EQ(events_.count(testing::message_event("small")), 0u);
    EXPECT_TRUE(peer_->wait_closed());
    // Stopping must not report a second link-down for a connection that has already ended.
    runtime_.stop();
    EXPECT_EQ(events_.count(testing::link_event(false)), 1u);
}

TEST_F(ReceiveLoop, PeerClosingGivesExactlyOneLinkDown) {
    start();
    // Fetched while the connection still exists, to match the link-down with this peer.
    const std::string id = peer_->runtime_side_peer_id();
    peer_->close();
    const auto down = events_.wait_for(testing::link_event(false, id));
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->event.error_code, 0);
    runtime_.stop();
    EXPECT_EQ(events_.count(testing::link_event(false)), 1u);
    EXPECT_EQ(events_.count(testing::session_event(SessionState::closed)), 1u);
}

// Voluntary context switches of one thread of this process: each wake-up of a waiting
// thread counts one.
std::uint64_t thread_wake_ups(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
        // The match must be at the start of the line: the nonvoluntary counter's line contains the
        // same text further in. stoull skips the blank before the number. Without a readable file
        // or a matching line the result is 0.
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// A 1 MiB frame that comes 16 KiB at a time wakes the receive thread a few times, once for
// every quarter megabyte or so, not once for every piece.
TEST_F(ReceiveLoop, ALargeFrameArrivingInPiecesWakesTheReceiveThreadAFewTimes) {
    start();
    std::mutex mutex;
    pid_t receive_thread = 0;
    // The message callback runs on the receive thread, so gettid() there yields the id to look up
    // under /proc. The lock is needed because the test reads the id from its own thread.
    const std::uint64_t probe = runtime_.subscribe([&](const RuntimeEvent& e) {
        std::lock_guard lock(mutex);
        if (e.kind == RuntimeEventKind::message) receive_thread = ::gettid();
    });
    ASSERT_TRUE(peer_->send_bytes(frame("first")));
    ASSERT_TRUE(events_.wait_for(testing::message_event("first")));
    const auto tid = [&] {
        std::lock_guard lock(mutex);
        return receive_thread;
    };
    // The recorder may see the message before the probe has run, so its event alone does not prove
    // the id is set.
    ASSERT_TRUE(testing::eventually([&] { return tid() != 0; }));
    std::this_thread::sleep_for(50ms);  // into its wait
    const std::uint64_t before = thread_wake_ups(tid());
    const Bytes large = frame("large", 3, 1 << 20);
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t at = 0; at < large.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, large.size() - at);
        ASSERT_TRUE(peer_->send_bytes(Bytes(large.begin() + static_cast<std::ptrdiff_t>(at),
                                            large.begin() + static_cast<std::ptrdiff_t>(at + n))));
        // Gives each piece time to arrive by itself; sent without a pause, pieces could merge and
        // a low count would prove nothing.
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(events_.wait_for(testing::message_event("large")));
    const std::uint64_t woken = thread_wake_ups(tid()) - before;
    // The probe refers to locals of this test and must not be called once they are gone.
    runtime_.unsubscribe(probe);
    // One wake-up per quarter megabyte would be about 4; 16 leaves room for scheduling and is
    // still far below the 64 or so pieces.
    EXPECT_LE(woken, 16u) << "for " << large.size() / kPiece << " pieces";
}

}  // namespace
}  // namespace tessnet::v2
