/*
 * Checks the codec from outside: exact frame sizes and bytes, the result of each kind of refusal,
 * and that the copying and the viewing decoder agree. Most tests start from a small envelope,
 * encode it, and then either decode it back or alter bytes at fixed offsets first. An altered
 * frame is hashed again where the test needs it to get past the trailer check. Result codes appear
 * as plain numbers: 0 ok, 3 decode_error, 4 checksum_mismatch, 5 invalid_header, 6
 * protocol_mismatch.
 */
#include "libtessnet_ffi/wire/wire_codec.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

// The variable part is 1 + 12 + 13 = 26 bytes, with no channel, target or payload. Timestamp and
// message id stay zero, so fill mode has something to stamp.
Envelope minimal_ready() {
    Envelope e;
    e.source_uid = "a";
    e.type = {"tessnet.core", 2, 0, "session.ready"};
    return e;
}

// Sets its own timestamp and message id, so fill mode yields the same bytes on every run. The
// variable part is 5 + 5 + 7 + 19 + 11 = 47 bytes: the header ends at 127, the payload at 130 and
// the frame at 134. Tests below rely on these positions.
Envelope entity_action() {
    Envelope e;
    e.reserved16 = 0x0102;
    e.qos = 2;
    e.family = family::action;
    e.operation = 1;
    e.session_id = 7;
    e.message_id = 42;
    e.correlation_id = 41;
    e.source_uid = "gcs-1";
    e.channel = "cam-1";
    e.target = TargetSelector::entity("uav-1");
    e.type = {"com.kestrane.vantor", 2, 2, "uav.takeoff"};
    e.timestamp_ms = 1700000000123;
    e.ttl_ms = 8000;
    e.payload = {1, 2, 3};
    e.reserved32 = 0x03040506;
    return e;
}

std::uint64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The receiver time of 0 has no influence, since the decoder ignores that argument.
DecodeResult decode(const Bytes& frame) { return WireCodec{}.decode(frame.data(), frame.size(), 0); }

// 80 fixed bytes, 26 variable ones and the 4-byte trailer make 110.
TEST(WireCodec, MinimalEnvelopeFramesTo110Bytes) {
    const Envelope e = minimal_ready();
    // Taken before encoding, as a lower bound for the stamp that fill mode puts in.
    const std::uint64_t before = wall_ms();
    const Bytes frame = WireCodec{}.encode(e, true);
    ASSERT_EQ(frame.size(), 110u);
    EXPECT_TRUE(WireCodec::has_magic(frame.data(), frame.size()));
    EXPECT_EQ(frame[4], 2);
    EXPECT_EQ(frame[5], 2);
    // 80 + 26: the header length includes the variable part, and with no payload it is also where
    // the trailer starts.
    EXPECT_EQ(load_le<std::uint16_t>(&frame[8]), 106);
    EXPECT_EQ(load_le<std::uint16_t>(&frame[18]), 2);
    EXPECT_EQ(load_le<std::uint32_t>(&frame[106]), fnv1a32(frame.data(), 106));

    const DecodeResult r = decode(frame);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.consumed, 110u);
    // Fill mode stamped the frame; the caller's envelope keeps its zeros.
    EXPECT_GE(r.envelope.timestamp_ms, before);
    // Both were zero, so the id was filled from the timestamp.
    EXPECT_EQ(r.envelope.message_id, r.envelope.timestamp_ms);
    EXPECT_EQ(e.timestamp_ms, 0u);
    EXPECT_EQ(e.message_id, 0u);
    EXPECT_EQ(e.header_length, 0u);
}

// Compares with stored frames in both directions. A round trip alone would still pass if writer
// and parser changed the layout in the same way.
TEST(WireCodec, GoldenFrames) {
    Envelope ready = minimal_ready();
    // A fixed time is needed here, since a clock stamp would make the bytes differ from run to
    // run.
    ready.timestamp_ms = 1700000000000;
    ready.ttl_ms = 5000;
    const std::pair<const char*, Envelope> cases[] = {
        {"frame.minimal_ready", ready},
        {"frame.entity_action", entity_action()},
    };
    for (const auto& [name, envelope] : cases) {
        SCOPED_TRACE(name);
        const Bytes expected = golden(name);
        EXPECT_EQ(WireCodec{}.encode(envelope, true), expected);

        const DecodeResult r = decode(expected);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.consumed, expected.size());
        Envelope want = envelope;
        // What encoding adds to the caller's envelope has to be added to the expectation too: both
        // lengths, the filled id and the trailer.
        want.header_length = load_le<std::uint16_t>(&expected[8]);
        want.payload_length = static_cast<std::uint32_t>(envelope.payload.size());
        if (want.message_id == 0) want.message_id = want.timestamp_ms;
        want.checksum = load_le<std::uint32_t>(&expected[expected.size() - 4]);
        EXPECT_EQ(r.envelope, want);
    }
}

// Changes one byte at a time without hashing again. A structural fault must still give its own
// code rather than 4, which shows that the hash is compared last.
TEST(WireCodec, DecodeChecksInOrder) {
    const Bytes frame = WireCodec{}.encode(entity_action(), true);
    // Works on a fresh copy, so the cases do not build on each other.
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = frame;
        b[at] = value;
        return decode(b);
    };
    struct Case {
        const char* what;
        DecodeResult result;
        std::uint16_t code;
        std::uint64_t consumed;
    };
    const std::uint64_t n = frame.size();
    // The payload takes up bytes 127 to 129, so size - 6 = 128 is its middle byte. Consumed is 0
    // for faults found before the frame's end is established, and n for those after it. For the
    // length of 79 it is enough to change the low byte, because the high byte of 127 is zero.
    const Case cases[] = {
        {"payload byte flipped", with(frame.size() - 6, frame[frame.size() - 6] ^ 0x01), 4, n},
        {"trailer altered", with(frame.size() - 1, frame.back() ^ 0x80), 4, n},
        {"minor version", with(5, 1), 6, 0},
        {"major version", with(4, 3), 6, 0},
        {"header revision", with(18, 3), 6, 0},
        {"magic", with(0, 'X'), 5, 0},
        {"header length 79", with(8, 79), 3, 0},
        {"qos 0", with(14, 0), 3, n},
        {"qos 5", with(14, 5), 3, n},
        {"family 0", with(15, 0), 3, n},
        {"family 10", with(15, 10), 3, n},
        {"target kind 5", with(72, 5), 3, n},
        {"broadcast with a uid", with(72, 4), 3, n},
        {"type major 0", with(74, 0), 3, n},
        {"invalid source byte", with(80, ' '), 3, n},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.code, c.code) << c.what;
        EXPECT_EQ(c.result.consumed, c.consumed) << c.what;
        // A refused frame must not leave partly filled fields behind.
        if (c.code != 0) {
            EXPECT_EQ(c.result.envelope, Envelope{}) << c.what;
        }
    }
}

TEST(WireCodec, ShortAndPartialInput) {
    const Bytes frame = WireCodec{}.encode(minimal_ready(), true);
    EXPECT_EQ(WireCodec{}.decode(nullptr, 200, 0).code, 3);
    // One byte below the minimum of 84: the size check answers before the magic is looked at, so
    // all-zero bytes give 3, not 5.
    Bytes short_buffer(83, 0);
    EXPECT_EQ(decode(short_buffer).code, 3);
    EXPECT_EQ(decode(short_buffer).consumed, 0u);
    // With one byte more the size check passes and the missing magic is what counts.
    Bytes wrong_magic(84, 0);
    EXPECT_EQ(decode(wrong_magic).code, 5);
    EXPECT_EQ(decode(wrong_magic).consumed, 0u);
    // From 84 to 109 bytes the fixed header is readable but the 110-byte frame is incomplete, so
    // nothing may be consumed.
    for (std::size_t cut = 84; cut < frame.size(); ++cut) {
        const DecodeResult r = WireCodec{}.decode(frame.data(), cut, 0);
        EXPECT_EQ(r.code, 3) << cut;
        EXPECT_EQ(r.consumed, 0u) << cut;
    }
}

TEST(WireCodec, FrameFollowedByTheNextOne) {
    Bytes two = WireCodec{}.encode(minimal_ready(), true);
    const std::size_t first = two.size();
    const Bytes next = WireCodec{}.encode(entity_action(), true);
    // A beginning of 20 bytes is too short to be a frame itself; it must neither disturb the first
    // frame nor be counted in `consumed`.
    two.insert(two.end(), next.begin(), next.begin() + 20);
    const DecodeResult r = decode(two);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.consumed, first);
}

TEST(WireCodec, UnusedHeaderBytesAreIgnoredAndWrittenAsZero) {
    const Bytes clean = WireCodec{}.encode(entity_action(), true);
    Bytes frame = clean;
    const std::size_t trailer_at = frame.size() - kFrameTrailerBytes;
    // These positions belong to no header field. The frame is hashed again afterwards because the
    // trailer covers them as well.
    for (const std::size_t at : {73, 78, 79}) frame[at] = 0x6e;
    store_le<std::uint32_t>(&frame[trailer_at], fnv1a32(frame.data(), trailer_at));
    const DecodeResult r = decode(frame);
    ASSERT_EQ(r.code, 0);
    Envelope expected = decode(clean).envelope;
    // The trailers differ as the hashed bytes do; all other fields must be equal.
    expected.checksum = r.envelope.checksum;
    EXPECT_EQ(r.envelope, expected);
    // Encoding without fill uses the decoded lengths. The result is the clean frame, although the
    // envelope carries the other frame's checksum: padding comes out as zero and the hash is
    // computed anew.
    EXPECT_EQ(WireCodec{}.encode(r.envelope, false), clean);
}

TEST(WireCodec, VariablePartMustEndAtHeaderLength) {
    // Grow the header length by one byte inside a re-hashed frame: the parts no longer add up.
    Bytes frame = WireCodec{}.encode(minimal_ready(), true);
    // The trailer moves to 107. After the 1-byte source, 107 - 81 = 26 bytes remain, while
    // namespace and name account for 25.
    frame.insert(frame.begin() + 106, 0x00);
    store_le<std::uint16_t>(&frame[8], 107);
    store_le<std::uint32_t>(&frame[107], fnv1a32(frame.data(), 107));
    EXPECT_EQ(decode(frame).code, 3);
    EXPECT_EQ(decode(frame).consumed, frame.size());

    // A target count that the variable part cannot hold overruns.
    Bytes overrun = WireCodec{}.encode(entity_action(), true);
    // The first target parses; the next length is then read from the namespace's first two bytes,
    // "co", as 0x6F63 = 28,515, far more than the 28 bytes left. No new hash is needed, as this
    // fault is found before the trailer is compared.
    store_le<std::uint16_t>(&overrun[64], 9);
    EXPECT_EQ(decode(overrun).code, 3);
}

TEST(WireCodec, EncodeRefusals) {
    // Each change is applied to a fresh, valid envelope, so it is the sole reason for a refusal.
    const auto refused = [](auto change) {
        Envelope e = entity_action();
        change(e);
        return WireCodec{}.encode(e, true).empty();
    };
    EXPECT_TRUE(refused([](Envelope& e) { e.version_minor = 1; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.version_major = 3; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.header_revision = 3; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.source_uid.clear(); }));
    EXPECT_TRUE(refused([](Envelope& e) { e.channel = "no spaces"; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.type.major = 0; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.target = {TargetKind::broadcast, {"uav-1"}}; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.target = {TargetKind::endpoint, {}}; }));
    EXPECT_TRUE(refused([](Envelope& e) { e.target.uids.push_back("bad uid"); }));
    // More than the 65,455 bytes that the variable part may take.
    EXPECT_TRUE(refused([](Envelope& e) { e.extensions.assign(65536, 0); }));
    // Each uid takes 130 bytes with its length prefix, so 600 of them need 78,000 bytes and cannot
    // fit the 16-bit header length.
    EXPECT_TRUE(refused([](Envelope& e) {
        e.target = {TargetKind::group, std::vector<std::string>(600, std::string(128, 'g'))};
    }));
    EXPECT_FALSE(refused([](Envelope& e) { e.qos = 9; }));  // ranges are the receiver's check
}

// Starts with header_length 0, which does not match the real 106, so the first attempt is refused.
// The stored payload length of 0 already fits the empty payload.
TEST(WireCodec, WithoutFillTheStoredLengthsMustBeRight) {
    Envelope e = minimal_ready();
    e.timestamp_ms = 5;
    EXPECT_TRUE(WireCodec{}.encode(e, false).empty());
    e.header_length = 106;
    const Bytes frame = WireCodec{}.encode(e, false);
    ASSERT_EQ(frame.size(), 110u);
    // Without fill a zero message id stays zero.
    EXPECT_EQ(decode(frame).envelope.message_id, 0u);
    // Now the header length is right and the payload length alone is wrong.
    e.payload_length = 1;
    EXPECT_TRUE(WireCodec{}.encode(e, false).empty());
}

// Payloads on both sides of the sizes where encoding hashes while it copies, and of those it
// copies around the caches: each frame decodes to its payload, so its trailer is the hash
// of what it holds.
TEST(WireCodec, PayloadsOfEverySizeClassRoundTrip) {
    Envelope e = minimal_ready();
    // 8,191 is copied and then hashed, 8,192 to 262,144 are hashed while copying, and 262,145 and
    // above go around the caches.
    for (const std::size_t size : {0u, 1u, 8191u, 8192u, 100'003u, 262'144u, 262'145u, 1'048'576u + 77}) {
        e.payload.resize(size);
        // i * 37 alone repeats every 256 bytes; the shifted term changes the pattern every 512, so
        // a block copied to the wrong place can show up.
        for (std::size_t i = 0; i < size; ++i) e.payload[i] = static_cast<std::uint8_t>(i * 37 + (i >> 9));
        const Bytes frame = WireCodec{}.encode(e, true);
        const DecodeResult r = decode(frame);
        EXPECT_EQ(r.code, 0) << size;
        EXPECT_EQ(r.envelope.payload, e.payload) << size;

        // Encoded over a buffer that held another, longer frame: the very same bytes.
        Bytes later(frame.size() + 9, 0xEE);
        // The decoded envelope already holds the stamped time, the id and both lengths, so
        // encoding without fill can reproduce the frame exactly. The old buffer is 9 bytes longer
        // and has to shrink.
        ASSERT_TRUE(WireCodec{}.encode_over(r.envelope, e.payload, false, &later)) << size;
        EXPECT_EQ(later, frame) << size;
    }
}

TEST(WireCodec, LargestPayload) {
    Envelope e = minimal_ready();
    // Bytes that differ, so that a payload byte out of place, in the copy or in its hash,
    // shows.
    e.payload.resize(kMaxPayloadBytes);
    for (std::size_t i = 0; i < e.payload.size(); ++i) {
        e.payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    const Bytes frame = WireCodec{}.encode(e, true);
    ASSERT_EQ(frame.size(), 110u + kMaxPayloadBytes);
    const DecodeResult r = decode(frame);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.envelope.payload, e.payload);

    // One byte over the limit, with fill on, so the refusal comes from the size and not from a
    // stale length.
    e.payload.push_back(0);
    EXPECT_TRUE(WireCodec{}.encode(e, true).empty());

    // A hand-made header that announces one byte more is refused before anything is read.
    Bytes header(frame.begin(), frame.begin() + 106);
    store_le<std::uint32_t>(&header[10], kMaxPayloadBytes + 1);
    // 106 header bytes, the announced kMaxPayloadBytes + 1 and a 4-byte trailer: the input is
    // exactly as long as it claims, so the limit is what refuses it and not missing bytes.
    header.resize(header.size() + kMaxPayloadBytes + 5, 0);
    const DecodeResult over = decode(header);
    EXPECT_EQ(over.code, 3);
    EXPECT_EQ(over.consumed, 0u);
}

TEST(WireCodec, ChecksumAndMagicHelpers) {
    EXPECT_EQ(WireCodec::checksum(nullptr, 0), kFnv1a32Basis);
    const std::uint8_t a = 'a';
    EXPECT_EQ(WireCodec::checksum(&a, 1), 0xE40C292Cu);  // the published FNV-1a value of "a"
    const std::uint8_t magic[] = {'T', 'N', 'E', 'T'};
    EXPECT_TRUE(WireCodec::has_magic(magic, 4));
    EXPECT_FALSE(WireCodec::has_magic(magic, 3));
    EXPECT_FALSE(WireCodec::has_magic(nullptr, 4));
}

// Two targets and non-empty extensions reach the parts that the other envelopes leave empty or
// hold once. The extension bytes are not ASCII, so they also show that extensions pass through as
// raw bytes.
Envelope two_entity_group() {
    Envelope e = entity_action();
    e.target = TargetSelector::group("team-a");
    e.target.uids.push_back("team-b");
    e.extensions = {0xEE, 0xFF};
    e.payload.assign(5000, 0x33);
    return e;
}

// Views point into the decoded bytes, and copied out they give what decode gives.
TEST(WireCodecView, ViewsPointIntoTheFrameAndCopyOutToTheDecodedEnvelope) {
    const Envelope cases[] = {minimal_ready(), entity_action(), two_entity_group()};
    for (const Envelope& envelope : cases) {
        SCOPED_TRACE(envelope.type.name + "/" + std::to_string(envelope.target.uids.size()));
        const Bytes frame = WireCodec{}.encode(envelope, true);
        const FrameViewResult view = WireCodec{}.decode_view(frame.data(), frame.size());
        ASSERT_EQ(view.code, 0);
        EXPECT_EQ(view.consumed, frame.size());
        const FrameView& f = view.frame;
        // The end is included because an empty view may start right there, as the payload of the
        // minimal envelope's view could if there were no trailer.
        const auto inside = [&](const void* p) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            return b >= frame.data() && b <= frame.data() + frame.size();
        };
        EXPECT_TRUE(inside(f.source_uid.data()));
        EXPECT_TRUE(inside(f.type_name.data()));
        EXPECT_EQ(f.payload.data(), frame.data() + f.header_length);
        EXPECT_EQ(f.payload.size(), envelope.payload.size());
        std::vector<std::string> uids;
        f.for_each_target([&](std::string_view uid) { uids.emplace_back(uid); });
        EXPECT_EQ(uids, envelope.target.uids);

        const DecodeResult whole = decode(frame);
        Envelope copied;
        to_envelope(f, &copied, true);
        EXPECT_EQ(copied, whole.envelope);
    }
}

// Covers wrong hash, version, magic, header length, field values and a missing last byte. Each
// copy is refused for one change, and both decoders must report the same code and consumed count.
TEST(WireCodecView, RefusedFramesGiveTheSameResultsAsDecode) {
    const Bytes frame = WireCodec{}.encode(two_entity_group(), true);
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = frame;
        b[at] = value;
        return b;
    };
    const Bytes cases[] = {
        with(frame.size() - 1, frame.back() ^ 0x01), with(5, 1), with(0, 'X'), with(8, 79),
        with(14, 0), with(72, 4), with(80, ' '), Bytes(frame.begin(), frame.end() - 1),
    };
    for (const Bytes& bytes : cases) {
        const FrameViewResult view = WireCodec{}.decode_view(bytes.data(), bytes.size());
        const DecodeResult whole = decode(bytes);
        EXPECT_NE(view.code, 0);
        EXPECT_EQ(view.code, whole.code);
        EXPECT_EQ(view.consumed, whole.consumed);
        // A failed result keeps its default view, with nothing pointing into the input.
        EXPECT_TRUE(view.frame.payload.empty());
    }
}

// A reused envelope takes every field of the next frame, fewer targets included; without
// the payload only its length stays.
TEST(WireCodecView, CopyingOutReusesTheEnvelopeAndMayLeaveThePayload) {
    const Bytes wide = WireCodec{}.encode(two_entity_group(), true);
    const Bytes narrow = WireCodec{}.encode(entity_action(), true);
    Envelope reused;
    // Fills the envelope with two targets, extensions and 5,000 payload bytes, which must all be
    // gone or replaced after the narrower frame is copied in.
    to_envelope(WireCodec{}.decode_view(wide.data(), wide.size()).frame, &reused, true);
    to_envelope(WireCodec{}.decode_view(narrow.data(), narrow.size()).frame, &reused, false);
    Envelope want = decode(narrow).envelope;
    EXPECT_TRUE(reused.payload.empty());
    // payload_length still tells the size of the payload that was left out, here 3.
    EXPECT_EQ(reused.payload_length, want.payload.size());
    want.payload.clear();
    EXPECT_EQ(reused, want);
}

// Appended to what the buffer holds, with the given payload in place of the envelope's.
TEST(WireCodecView, EncodeIntoAppendsTheSameFrameWithTheGivenPayload) {
    Envelope e = entity_action();
    // Falls into the range that is hashed while copying. The expected frame is made by putting the
    // same bytes into an envelope of its own.
    const Bytes payload(70'000, 0x42);
    Envelope with_payload = e;
    with_payload.payload = payload;
    const Bytes expected = WireCodec{}.encode(with_payload, true);

    Bytes out = {9, 8, 7};
    e.payload = {1};  // ignored
    ASSERT_TRUE(WireCodec{}.encode_into(e, payload, true, &out));
    ASSERT_EQ(out.size(), 3 + expected.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{9, 8, 7}));
    // The three leading bytes must not enter the hash or shift an offset: positions are counted
    // from the frame's start.
    EXPECT_EQ(Bytes(out.begin() + 3, out.end()), expected);

    // The room is kept: the next frame lands in the same storage.
    const std::uint8_t* storage = out.data();
    // Clearing keeps the vector's capacity, and the buffer was 3 bytes longer before, so no new
    // storage is needed.
    out.clear();
    ASSERT_TRUE(WireCodec{}.encode_into(e, payload, true, &out));
    EXPECT_EQ(out.data(), storage);
    EXPECT_EQ(out, expected);
}

// Over a buffer that held other bytes, longer or shorter than the frame, or over the same
// frame again: the bytes are exactly the encoder's, reserved and padding bytes included.
TEST(WireCodecView, EncodeOverWritesEveryByteOfWhatTheBufferHeld) {
    Envelope e = entity_action();
    const Bytes payload = {0x10, 0x20, 0x30, 0x40, 0x50};
    Envelope with_payload = e;
    with_payload.payload = payload;
    const Bytes expected = WireCodec{}.encode(with_payload, true);
    ASSERT_FALSE(expected.empty());
    // Starting sizes that make the buffer grow from nothing, grow by one byte, stay as it is, and
    // shrink. The 0xFF filling would show in any byte left unwritten, such as padding.
    for (const std::size_t held : {std::size_t{0}, expected.size() - 1, expected.size(), expected.size() + 100}) {
        Bytes out(held, 0xFF);
        ASSERT_TRUE(WireCodec{}.encode_over(e, payload, true, &out)) << held;
        EXPECT_EQ(out, expected) << held;
    }
    Bytes again = expected;
    ASSERT_TRUE(WireCodec{}.encode_over(e, payload, true, &again));
    EXPECT_EQ(again, expected);
}

TEST(WireCodecView, EncodeIntoRefusesWithoutTouchingTheBuffer) {
    Envelope bad_source = entity_action();
    bad_source.source_uid = "bad uid";
    Envelope wrong_length = entity_action();
    // The real header length is 127, so 81 is refused although the payload length of 3 is right.
    wrong_length.header_length = 81;
    wrong_length.payload_length = 3;
    Envelope wrong_payload_length = entity_action();
    // Frame size less 3 payload and 4 trailer bytes gives the correct 127, which leaves the
    // payload length of 2 as the one fault.
    wrong_payload_length.header_length =
        static_cast<std::uint16_t>(WireCodec{}.encode(entity_action(), true).size() - 3 - 4);
    wrong_payload_length.payload_length = 2;
    const Envelope cases[] = {bad_source, wrong_length, wrong_payload_length};
    for (const Envelope& e : cases) {
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(WireCodec{}.encode_into(e, Bytes{1, 2, 3}, false, &out));
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
        // Overwriting must be just as careful: a refused call may not shorten or clear what the
        // buffer held.
        EXPECT_FALSE(WireCodec{}.encode_over(e, Bytes{1, 2, 3}, false, &out));
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
    // The envelope itself is valid here, so the null output is the reason for the refusal.
    EXPECT_FALSE(WireCodec{}.encode_into(entity_action(), {}, true, nullptr));
    EXPECT_FALSE(WireCodec{}.encode_over(entity_action(), {}, true, nullptr));
}

}  // namespace
}  // namespace tessnet::v2
