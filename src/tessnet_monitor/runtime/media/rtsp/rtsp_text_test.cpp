/*
 * Feeds literal requests, responses, descriptions, URLs and packets to the RTSP text and RTP code
 * and compares the results with values written out by hand. The URL, description and login
 * functions are plain calls from text to result, so their cases are independent and mostly laid
 * out as tables. MessageReader and RtpSequence keep state between calls, so there the order of the
 * calls is part of the test, and a fresh object starts each table case. Bytes reach a reader
 * through the feed helper, and next() then hands out what has become whole.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tessnet_monitor/runtime/media/rtsp/rtp_packet.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_message.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

namespace tessnet_monitor::runtime::rtsp {
namespace {

// Takes the length from the view and not from a terminator, so zero bytes inside a binary frame
// get through.
void feed(MessageReader& reader, std::string_view text) {
    reader.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(RtspMessage, ResponsesAndInterleavedFramesArriveInPieces) {
    MessageReader reader;
    // The explicit 7 keeps the zero byte in the frame: '$', channel 1, the length 0x0003 in two
    // bytes, then "xyz". Without it the string would end after the channel byte. The response
    // follows directly, so the reader must find the border between the two by the frame's length.
    const std::string bytes = std::string("$\x01\x00\x03xyz", 7) +
                              "RTSP/1.0 200 OK\r\nCSeq: 2\r\ncontent-length: 4\r\n\r\nbody";
    // One byte at a time: nothing is taken before it is whole.
    // A frame's payload lives until the next feed: it is copied as it comes.
    std::vector<ParsedItem> items;
    std::vector<std::vector<std::uint8_t>> payloads;
    for (char c : bytes) {
        feed(reader, std::string_view(&c, 1));
        // Drains the reader after every byte until it asks for more, so an item is collected at
        // the feed that completes it. The moved-from item is assigned anew before the loop tests
        // it again.
        for (auto item = reader.next(); !std::holds_alternative<NeedMore>(item); item = reader.next()) {
            if (const auto* frame = std::get_if<InterleavedFrame>(&item)) payloads.emplace_back(frame->payload.begin(), frame->payload.end());
            items.push_back(std::move(item));
        }
    }
    // Two items in order of arrival; any extra one would mean that a partial frame or response had
    // been handed out early.
    ASSERT_EQ(items.size(), 2U);
    auto& first = items[0];
    ASSERT_TRUE(std::holds_alternative<InterleavedFrame>(first));
    EXPECT_EQ(std::get<InterleavedFrame>(first).channel, 1);
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0], (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    auto& second = items[1];
    ASSERT_TRUE(std::holds_alternative<RtspResponse>(second));
    const auto& response = std::get<RtspResponse>(second);
    EXPECT_EQ(response.status, 200);
    // The server wrote "CSeq" and the lookup uses lower case, while content-length came in lower
    // case and still framed the body: header names match in any case.
    EXPECT_EQ(response.header("cseq"), "2");
    EXPECT_EQ(response.body, "body");
    EXPECT_TRUE(std::holds_alternative<NeedMore>(reader.next()));

    // Three of ten announced bytes have come, which is an unfinished response and not one with a
    // short body.
    MessageReader partial;
    feed(partial, "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(std::holds_alternative<NeedMore>(partial.next()));
}

TEST(RtspMessage, BoundsAndMalformedTextsAreErrors) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    // Header limit first, then body limit. The long header is 2020 bytes before its blank line:
    // over 1024 but under 2048, so swapping the two would make the first cases fail.
    const MessageLimits limits{1024, 2048};
    // The first case never ends its header, so the limit has to act on incomplete text, or a
    // reader would go on buffering while it waits for the blank line. The 4096-byte body is
    // refused from its announced length, before a byte of it is fed.
    const std::vector<Case> cases{
        {"RTSP/1.0 200 OK\r\nX: " + std::string(2000, 'a'), "RTSP response header too large"},
        {"RTSP/1.0 200 OK\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", "RTSP response header too large"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n", "RTSP response body too large"},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", "malformed RTSP Content-Length"},
        {"HTTP/1.1 200 OK\r\n\r\n", "malformed RTSP status line"},
        {"RTSP/1.0 2x0 OK\r\n\r\n", "malformed RTSP status line"},
        {"RTSP/1.0 200 OK\r\nno colon\r\n\r\n", "malformed RTSP header"},
    };
    for (const auto& c : cases) {
        MessageReader reader(limits);
        feed(reader, c.bytes);
        const auto item = reader.next();
        // An ASSERT, because std::get throws when the variant holds another alternative. The
        // message shows 40 bytes of the input to keep the 2000-byte cases readable.
        ASSERT_TRUE(std::holds_alternative<ParseError>(item)) << c.bytes.substr(0, 40);
        EXPECT_EQ(std::get<ParseError>(item).text, c.error);
    }
}

// The reason phrase reaches error texts: a server gets 64 bytes of it, cut where no UTF-8
// sequence is split. Requests of the server carry their method and URI.
TEST(RtspMessage, ReasonPhrasesAreBoundedAndServerRequestsNamed) {
    struct Case {
        std::string reason;
        std::string kept;
    };
    // Byte 64 is the lead byte C3 and byte 65 its continuation A9. A plain cut at 64 would keep
    // half a character, so the expected text stops at 63.
    const std::string accented = std::string(63, 'a') + "\xC3\xA9tail";  // an "e acute" across byte 64
    const std::vector<Case> cases{
        {"Not Found", "Not Found"},
        {std::string(5000, 'x'), std::string(64, 'x')},
        {accented, std::string(63, 'a')},
    };
    for (const Case& c : cases) {
        MessageReader reader;
        feed(reader, "RTSP/1.0 404 " + c.reason + "\r\nCSeq: 1\r\n\r\n");
        const auto item = reader.next();
        ASSERT_TRUE(std::holds_alternative<RtspResponse>(item));
        EXPECT_EQ(std::get<RtspResponse>(item).reason, c.kept);
    }
    MessageReader reader;
    feed(reader, "GET_PARAMETER rtsp://cam/live/ RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    const auto item = reader.next();
    // A request from the server comes out as the same alternative as a response, told apart by
    // is_request; code that takes items from the reader must look at that flag before it reads a
    // status.
    ASSERT_TRUE(std::holds_alternative<RtspResponse>(item));
    const auto& request = std::get<RtspResponse>(item);
    EXPECT_TRUE(request.is_request);
    EXPECT_EQ(request.method, "GET_PARAMETER");
    EXPECT_EQ(request.uri, "rtsp://cam/live/");
    MessageReader bad;
    // Nothing stands before the space where the method belongs, so the line is an error and not a
    // request with an empty name.
    feed(bad, " RTSP/1.0\r\n\r\n");
    EXPECT_TRUE(std::holds_alternative<ParseError>(bad.next()));
}

TEST(Sdp, TheAggregateControlIsTheSessionLevelOneElseTheBase) {
    const std::string media = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
    // "*" stands for the base URL itself. The stream's own "track1" comes later in the text and
    // must not replace the session's value.
    EXPECT_EQ(parse_session_description("v=0\r\na=control:*\r\n" + media, "rtsp://cam/live/").aggregate_control,
              "rtsp://cam/live/");
    EXPECT_EQ(parse_session_description("v=0\r\na=control:agg\r\n" + media, "rtsp://cam/live/").aggregate_control,
              "rtsp://cam/live/agg");
    EXPECT_EQ(parse_session_description("v=0\r\n" + media, "rtsp://cam/live/").aggregate_control, "rtsp://cam/live/");
}

// By the URL standard: the text requests name is the URL's standard form without user
// information, which is split off; the port is not tested.
// A range at the session's level and at a stream's; only a definite start is seekable.
TEST(Sdp, RangesAreReadAtBothLevelsAndOnlyOnDemandOnesAreSeekable) {
    // Three levels of presence: a live range for the session, an on-demand one for the first
    // stream and none for the second. The second must stay empty, taking over neither the
    // session's value nor that of the stream before it.
    const auto description = parse_session_description(
        "v=0\r\na=range:npt=now-\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=range:npt=0-30.5\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
        "rtsp://cam/live/");
    EXPECT_EQ(description.range, "npt=now-");
    ASSERT_EQ(description.streams.size(), 2U);
    EXPECT_EQ(description.streams[0].range, "npt=0-30.5");
    EXPECT_EQ(description.streams[1].range, "");
    // A number after "npt=" makes a range seekable, even with an open end as in "12.25-". "now",
    // an empty start and the clock and smpte units do not, although the last two also name a
    // definite time.
    const std::pair<const char*, bool> cases[] = {
        {"npt=0-30.5", true}, {"npt=12.25-", true}, {"npt=now-", false}, {"npt=", false},
        {"", false},          {"clock=19961108T142300Z-", false},       {"smpte=0:10:00-", false},
    };
    for (const auto& [range, seekable] : cases) EXPECT_EQ(range_is_seekable(range), seekable) << range;
}

TEST(RtspUrl, ReadsHostsPortsAndSplitsOffUserInformation) {
    struct Case {
        const char* text;
        const char* host;  // none: refused
        std::uint16_t port;
        const char* standard;
        const char* username;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1/live", "127.0.0.1", 554, "rtsp://127.0.0.1/live", ""},
        {"RTSP://cam:8554/a/b?x=1", "cam", 8554, "rtsp://cam:8554/a/b?x=1", ""},
        {"rtsp://[::1]:9000/", "::1", 9000, "rtsp://[::1]:9000/", ""},
        {"rtsp://[0:0::1]/", "::1", 554, "rtsp://[::1]/", ""},
        {"rtsp://host", "host", 554, "rtsp://host", ""},
        {"rtsp://host:0/", "host", 0, "rtsp://host:0/", ""},
        {"rtsp://host/a b", "host", 554, "rtsp://host/a%20b", ""},
        {"rtsp://user:pw@host/", "host", 554, "rtsp://host/", "user"},
        {"http://host/", nullptr, 0, "", ""},
        {"rtsps://host/", nullptr, 0, "", ""},
        {"rtsp://", nullptr, 0, "", ""},
        {"rtsp:/live", nullptr, 0, "", ""},
        {"rtsp://host:99999/", nullptr, 0, "", ""},
        {"rtsp://[::1/", nullptr, 0, "", ""},
        {"rtsp://[zz]/", nullptr, 0, "", ""},
        {"rtsp://:554/", nullptr, 0, "", ""},
        {"rtsp://ho^st/", nullptr, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parse_rtsp_url(c.text);
        // A null host marks a refused URL; the row's other columns are fillers and are not
        // compared.
        if (!c.host) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->text, c.standard);
        EXPECT_EQ(url->username, c.username);
    }
}

TEST(RtspUrl, FailureTextsAreCutAtTheFirstAddress) {
    // The cut runs to the end of the text, so the words after the first address and the second
    // address go too. What stands before it is kept.
    EXPECT_EQ(redact_rtsp_url("DESCRIBE of rtsp://op:pw@cam/x failed, rtsp://cam/y too"), "DESCRIBE of RTSP endpoint error");
    EXPECT_EQ(redact_rtsp_url("rtsp://cam"), "RTSP endpoint error");
    EXPECT_EQ(redact_rtsp_url("no address here"), "no address here");
}

TEST(Sdp, ListsStreamsInOrderWithResolvedControls) {
    // The audio stream comes first to show that the order is the text's own and not by media type.
    // The last stream has neither rtpmap nor control.
    const std::string sdp =
        "v=0\r\ns=x\r\na=control:*\r\n"
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000/1\r\na=control:stream=0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1; Sprop-Parameter-Sets=Z0IAHg==,aM4=\r\n"
        "a=control:rtsp://other/track\r\n"
        "m=video 0 RTP/AVP 98\r\n";
    const auto streams = parse_sdp(sdp, "rtsp://cam/live/");
    ASSERT_EQ(streams.size(), 3U);
    EXPECT_EQ(streams[0].media_type, "audio");
    EXPECT_EQ(streams[0].encoding_name, "L16");
    EXPECT_EQ(streams[0].clock_rate, 8000U);
    EXPECT_EQ(streams[0].control, "rtsp://cam/live/stream=0");
    EXPECT_EQ(streams[1].encoding_name, "H264");
    EXPECT_EQ(streams[1].clock_rate, 90000U);
    EXPECT_EQ(streams[1].payload_type, 96);
    EXPECT_EQ(streams[1].control, "rtsp://other/track");
    // The key is stored in lower case while the value keeps its case. The value itself contains
    // "=", so the parameter is split at the first one only.
    EXPECT_EQ(streams[1].format_parameters.at("sprop-parameter-sets"), "Z0IAHg==,aM4=");
    EXPECT_EQ(streams[2].encoding_name, "");
    // Without a control of its own the stream is addressed by the base URL.
    EXPECT_EQ(streams[2].control, "rtsp://cam/live/");
}

TEST(RtspLogin, DigestAnswersMatchTheKnownVectorAndDigestIsPreferred) {
    // The fields are filled by position: digest, realm, nonce, opaque, qop_auth. The response
    // hashes the login, method, URI, nonce, count and cnonce together, so a change to any of these
    // arguments needs a new expected value.
    const Challenge digest{true, "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41", true};
    const std::string answer = authorization(digest, {"Mufasa", "Circle Of Life"}, "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(answer.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << answer;
    // The count is written as eight hexadecimal digits, so 1 becomes 00000001.
    EXPECT_NE(answer.find("nc=00000001"), std::string::npos);
    // A default Challenge has digest false and therefore gives a Basic answer, which depends on
    // the user and password alone.
    EXPECT_EQ(authorization(Challenge{}, {"Aladdin", "open sesame"}, "DESCRIBE", "rtsp://x/", 1, ""),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    // Digest wins although Basic is listed first. The comma inside the quoted qop value must not
    // be taken for the end of the parameter.
    const auto picked = pick_challenge({"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\""});
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->digest);
    EXPECT_TRUE(picked->qop_auth);
    // Neither SHA-256 nor Bearer can be answered, so there is no challenge to pick, not a weaker
    // guess.
    EXPECT_FALSE(pick_challenge({"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "Bearer x"}));
    EXPECT_FALSE(pick_challenge({"Basic realm=\"r\""})->digest);
}

TEST(Rtp, ParsesHeadersAndCountsLostPackets) {
    // The first byte sets version 2, the extension and padding flags and one CSRC. The payload
    // starts at 12 + 4 + 4 + 4 = 24, and the last byte, 2, counts the padding with itself, so 2 of
    // the 28 bytes remain as payload.
    std::vector<std::uint8_t> bytes{0x90 | 0x20 | 0x01, 0x80 | 96, 0x12, 0x34, 0, 0, 0x10, 0, 1, 2, 3, 4,
                                    9, 9, 9, 9,              // one CSRC
                                    0xBE, 0xDE, 0, 1, 7, 7, 7, 7,  // extension of one word
                                    0x65, 0xAA, 0, 2};       // payload, then two bytes of padding
    const auto packet = parse_rtp(bytes);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->marker);
    EXPECT_EQ(packet->payload_type, 96);
    EXPECT_EQ(packet->sequence, 0x1234);
    EXPECT_EQ(packet->timestamp, 0x1000U);
    EXPECT_EQ(std::vector(packet->payload.begin(), packet->payload.end()), (std::vector<std::uint8_t>{0x65, 0xAA}));
    bytes.back() = 40;  // padding longer than the packet
    EXPECT_FALSE(parse_rtp(bytes));
    // Eleven bytes are one short of the fixed RTP header.
    EXPECT_FALSE(parse_rtp(std::vector<std::uint8_t>(11, 0x80)));

    RtpSequence sequence;
    EXPECT_EQ(sequence.accept(7, 65534), 0);
    EXPECT_EQ(sequence.accept(7, 65535), 0);
    EXPECT_EQ(sequence.accept(7, 2), 2);  // 0 and 1 lost across the wrap
    EXPECT_EQ(sequence.accept(7, 1), std::nullopt);  // late
    EXPECT_EQ(sequence.accept(7, 2), std::nullopt);  // repeated
    EXPECT_EQ(sequence.extend(0xFFFFFF00U), 0xFFFFFF00LL);
    // From 0xFFFFFF00 to 0x100 is a step of 0x200 modulo 2^32, so the extended value passes the
    // wrap and grows on instead of falling back.
    EXPECT_EQ(sequence.extend(0x100U), 0x100000100LL);
    EXPECT_EQ(sequence.extend(0xFFFFFFF0U), 0xFFFFFFF0LL);  // a B-frame steps back over the wrap
}

// The sequence rules of RFC 3550 (A.1) as a table: each case is a run of (SSRC, sequence)
// packets after a first packet of SSRC 7 at 40000, and what each returns (-1: dropped).
TEST(RtspText, SequenceTrackingResynchronisesAfterJumpsAndNewSources) {
    struct Packet {
        std::uint32_t ssrc;
        std::uint16_t sequence;
        int lost;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::uint64_t dropped, restarts;
    };
    // The first case traced: 10000 is far behind 40000 and is dropped, but 10001 follows it and
    // confirms the restart, returning 1 for the packet given up. 39999 and 40001 are then far from
    // 10002 and do not follow one another, so both are dropped without a second restart. In the
    // case of the interleaved sources, 7:40001 breaks the run begun by 9:500, so 9:501 has to
    // begin it again.
    const Case cases[] = {
        {"an encoder restart far back resumes on the second packet",
         {{7, 10000, -1}, {7, 10001, 1}, {7, 10002, 0}, {7, 39999, -1}, {7, 40001, -1}},
         3, 1},
        {"a far jump forward is a restart too, not 2999+ losses",
         {{7, 50000, -1}, {7, 50001, 1}, {7, 50002, 0}},
         1, 1},
        {"a gap below MAX_DROPOUT is a loss",
         {{7, 42999, 2998}, {7, 43000, 0}},
         0, 0},
        {"a lone stray packet is dropped and the stream goes on",
         {{7, 20000, -1}, {7, 40001, 1}, {7, 40002, 0}},
         1, 0},
        {"late and repeated packets within MAX_MISORDER are dropped",
         {{7, 40000, -1}, {7, 39901, -1}, {7, 40001, 0}},
         2, 0},
        {"a new SSRC takes over after its probation",
         {{9, 500, -1}, {7, 40001, 0}, {9, 501, -1}, {9, 502, 1}, {9, 503, 0}, {7, 40002, -1}},
         3, 1},
        {"a new SSRC out of sequence stays on probation",
         {{9, 500, -1}, {9, 502, -1}, {9, 600, -1}, {9, 601, 1}, {9, 602, 0}},
         3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpSequence sequence;
        // Each case starts from the same accepted packet, which the distances in the table are
        // measured from.
        ASSERT_EQ(sequence.accept(7, 40000), 0);
        for (const Packet& p : c.packets) {
            const auto lost = sequence.accept(p.ssrc, p.sequence);
            // Maps "dropped" to -1, which keeps it apart from 0, an accepted packet with no loss
            // before it.
            EXPECT_EQ(lost ? static_cast<int>(*lost) : -1, p.lost) << p.ssrc << ":" << p.sequence;
        }
        EXPECT_EQ(sequence.dropped(), c.dropped);
        EXPECT_EQ(sequence.restarts(), c.restarts);
    }
    // After a restart the timestamps go on from the last one handed out.
    RtpSequence sequence;
    ASSERT_EQ(sequence.accept(7, 40000), 0);
    EXPECT_EQ(sequence.extend(900000), 900000);
    ASSERT_EQ(sequence.accept(7, 10000), std::nullopt);
    ASSERT_EQ(sequence.accept(7, 10001), 1);
    // The new source's clock has no relation to the old one, so its first timestamp becomes 900000
    // + 1. Later ones keep their distance from it: 3000 further on gives 903001.
    EXPECT_EQ(sequence.extend(12345), 900001);
    EXPECT_EQ(sequence.extend(12345 + 3000), 903001);
}

}  // namespace
}  // namespace tessnet_monitor::runtime::rtsp
