/*
 * Checks splitting and joining of chunked responses from both ends. Helpers build responses of an
 * exact size or with characters that need escaping, and chunk_frame parses hand-written JSON into
 * incoming chunks. The splitter is compared with a slow reference that encodes each trial, then
 * its output is fed to the assembler out of order and with a repeat. The remaining tests pin down
 * refusals, the older chunk form, the limit on open sessions and the counting of filled slots.
 */
#include "ble/protocol/chunking.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/utf8.hpp"

namespace vantor::ble::protocol {
namespace {

CommandResponse response_with_text(std::string text) {
    CommandResponse r;
    r.id = "req-1";
    r.cmd = "wifi.scan";
    r.ok = true;
    r.code = "OK";
    r.text = std::move(text);
    return r;
}

// A response whose encoding is exactly `bytes` long.
CommandResponse response_of_size(std::size_t bytes) {
    CommandResponse r = response_with_text("");
    // Measured with empty text; each 'x' needs no escape and adds one byte. The requested size
    // must be at least this base, or the unsigned subtraction wraps.
    const std::size_t base = encode_response(r).size();
    r.text.assign(bytes - base, 'x');
    return r;
}

// Quotes, backslashes and 3-byte characters, so fragment lengths vary with escaping.
CommandResponse awkward_response(std::size_t repeats) {
    std::string text;
    // One repeat is 11 bytes in 7 characters. Its quote and backslash make it 13 bytes in the
    // response's JSON and 17 once that JSON is escaped again as a payload.
    for (std::size_t i = 0; i < repeats; ++i) text += "\"q\\\xe6\x9c\xba-\xe2\x82\xac ";
    CommandResponse r = response_with_text(text);
    record::JsonObject data;
    data.value["note"] = "\xe2\x9c\x93 \"quoted\" \\ path";
    r.data = std::move(data);
    return r;
}

// The splitting as the protocol states it, every trial an encoding of the whole chunk.
std::vector<std::string> literal_fragments(const CommandResponse& whole) {
    // Shares the search with chunk_response but not its size table: each trial goes through
    // chunk_fits_limit, so equal fragments confirm the table's arithmetic.
    const std::string encoded = encode_response(whole);
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < encoded.size();) {
        std::size_t end = i + 1;
        while (end < encoded.size() && (static_cast<unsigned char>(encoded[end]) & 0xC0) == 0x80) ++end;
        chars.push_back(encoded.substr(i, end - i));
        i = end;
    }
    std::vector<std::string> fragments;
    for (std::size_t at = 0; at < chars.size();) {
        // Joins n characters starting at the current position; the search keeps n within what is
        // left.
        auto take = [&](std::size_t n) {
            std::string out;
            for (std::size_t k = 0; k < n; ++k) out += chars[at + k];
            return out;
        };
        // The same lower bound of one character as in chunk_response, so both split alike even
        // where nothing fits.
        std::size_t low = 1, high = chars.size() - at, best = 1;
        while (low <= high) {
            const std::size_t middle = (low + high) / 2;
            if (chunk_fits_limit(whole, take(middle))) {
                best = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        while (best > 1 && !chunk_fits_limit(whole, take(best))) --best;
        fragments.push_back(take(best));
        at += best;
    }
    return fragments;
}

// Pins the boundary: 360 bytes come back as the one unchanged response, 361 are split.
TEST(BleChunking, SplitsOnlyAboveTheLimit) {
    EXPECT_EQ(chunk_response(response_of_size(360)).size(), 1u);
    EXPECT_EQ(chunk_response(response_of_size(360)).front(), response_of_size(360));
    EXPECT_GT(chunk_response(response_of_size(361)).size(), 1u);
}

TEST(BleChunking, ChunksFitCutNoCharacterAndJoinToTheEncoding) {
    // Long enough for several chunks, with escapes and 3-byte characters falling near different
    // cut points.
    const CommandResponse whole = awkward_response(120);
    const std::string encoded = encode_response(whole);
    const auto chunks = chunk_response(whole);
    ASSERT_GT(chunks.size(), 3u);
    std::string joined;
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string chunk_text = encode_response(chunks[i]);
        EXPECT_LE(chunk_text.size(), kChunkLimitBytes);
        EXPECT_EQ(chunks[i].text, "");
        EXPECT_EQ(chunks[i].id, whole.id);
        EXPECT_TRUE(chunks[i].final);
        const auto& meta_value = chunks[i].data->value.at("chunk");
        // Compares the text rather than parsed fields, so the order of the keys and the 1-based
        // index are fixed too.
        EXPECT_TRUE(record::value_text(chunks[i].data->value)
                        .starts_with(R"({"chunk":{"mode":"response_json","index":)" + std::to_string(i + 1) +
                                     R"(,"total":)" + std::to_string(chunks.size()) + R"(,"payload":")"));
        auto meta = record::from_value<ResponseJsonChunkMeta>(meta_value);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta.value().index, i + 1);
        EXPECT_EQ(meta.value().total, chunks.size());
        EXPECT_TRUE(meta.value().ack_required);
        // A cut inside a 3-byte character would leave invalid UTF-8 on both sides, even though the
        // joined text would still match.
        EXPECT_TRUE(text::is_valid_utf8(meta.value().payload)) << i;
        payloads.push_back(meta.value().payload);
        joined += meta.value().payload;
    }
    EXPECT_EQ(joined, encoded);
    EXPECT_EQ(payloads, literal_fragments(whole));
    // Equal positions mean that "chunk" directly follows the opening of "data"; were the longer
    // pattern missing, its npos would differ from the position of "data".
    EXPECT_EQ(encode_response(chunks[0]).find(R"("data":{"chunk":{"mode":"response_json","index":1,"total":)"),
              encode_response(chunks[0]).find(R"("data":)"));
    // The two closing braces show that ack_required ends the metadata and that "chunk" is the last
    // key of "data".
    EXPECT_NE(encode_response(chunks[0]).find(R"(,"ack_required":true}})"), std::string::npos);
}

TEST(BleChunking, OverlongFixedPartStillEnds) {
    CommandResponse whole = response_with_text("abc");
    // The code is repeated in each chunk and alone exceeds 360 bytes, so no trial fits and every
    // fragment falls back to one character.
    whole.code.assign(400, 'C');
    const auto chunks = chunk_response(whole);
    EXPECT_EQ(chunks.size(), encode_response(whole).size());  // one ASCII character each
}

TEST(BleChunking, AssemblesOutOfOrderWithARepeat) {
    const CommandResponse whole = awkward_response(60);
    auto chunks = chunk_response(whole);
    ASSERT_GT(chunks.size(), 2u);
    // The highest index now arrives first, so the session is opened by the last chunk and must
    // take its total from there.
    std::reverse(chunks.begin(), chunks.end());
    // Sends the second arrival twice. Its slot is already filled, so it must not count again, and
    // completion still waits for the final element.
    chunks.insert(chunks.begin() + 1, chunks[1]);
    ChunkAssembler assembler;
    std::optional<CommandResponse> complete;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto added = assembler.add_chunk(chunks[i]);
        ASSERT_TRUE(added) << added.error().text();
        if (i + 1 < chunks.size()) {
            EXPECT_FALSE(added.value()) << i;
        } else {
            complete = added.value();
        }
    }
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete, whole);
    EXPECT_EQ(assembler.open_sessions(), 0u);
}

// Goes through parse_response so that "data" keeps its keys in the order written, which the key
// order test relies on. If the JSON does not parse, the test is marked failed and an empty
// response is returned.
CommandResponse chunk_frame(std::string data_json, std::string text = "") {
    auto read = parse_response(R"({"id":"c","cmd":"x","seq":2,"ok":true,"code":"OK","text":)" +
                               record::value_text(text) + R"(,"data":)" + data_json + "}");
    EXPECT_TRUE(read) << data_json;
    return read ? read.value() : CommandResponse{};
}

TEST(BleChunking, RefusalsAndBounds) {
    struct Case {
        std::string data;
        std::string error;
    };
    // The total of 0 completes immediately and fails as empty JSON. The entry without "total" fits
    // neither form, and the error is that of the older one. The huge totals must be refused before
    // any slots are allocated.
    const Case cases[] = {
        {R"({"chunk":{"mode":"x","index":1,"total":2,"payload":"a"}})", "Bad request: unsupported chunk mode"},
        {R"({"chunk":{"mode":"response_json","index":1,"total":0,"payload":""}})",
         "Bad JSON: EOF while parsing a value at line 1 column 0"},
        {R"({"chunk":{"index":1}})", "Bad JSON: missing field `total`"},
        {R"({"chunk":5})", "Bad JSON: invalid type: integer `5`, expected struct ChunkMeta"},
        {R"({"chunk":{"mode":"response_json","index":1,"total":1000000000000,"payload":"a"}})",
         "Bad request: chunk total exceeds 4096"},
        {R"({"chunk":{"index":1,"total":4097}})", "Bad request: chunk total exceeds 4096"},
    };
    for (const Case& c : cases) {
        ChunkAssembler assembler;
        auto added = assembler.add_chunk(chunk_frame(c.data));
        ASSERT_FALSE(added) << c.data;
        EXPECT_EQ(added.error().text(), c.error) << c.data;
        // Holds for the total of 0 as well: its session is opened, then closed before the parse
        // fails.
        EXPECT_EQ(assembler.open_sessions(), 0u) << c.data;
    }
}

TEST(BleChunking, OlderFormJoinsTextAndKeepsExtraData) {
    ChunkAssembler assembler;
    // The empty text fills no slot, so this passes through the explicit 1 of 1 case; "data" held
    // only "chunk" and is therefore absent afterwards.
    auto single = assembler.add_chunk(chunk_frame(R"({"chunk":{"index":1,"total":1}})"));
    ASSERT_TRUE(single && single.value());
    EXPECT_EQ(single.value()->text, "");
    EXPECT_FALSE(single.value()->data);

    // Index 3 lies beyond a total of 0, so the text is dropped, while zero received of zero
    // expected completes the response.
    auto empty_total = assembler.add_chunk(chunk_frame(R"({"chunk":{"index":3,"total":0}})", "lost"));
    ASSERT_TRUE(empty_total && empty_total.value());
    EXPECT_EQ(empty_total.value()->text, "");

    CommandResponse first = chunk_frame(R"({"a":1,"chunk":{"index":1,"total":2},"b":2,"c":3})", "hel");
    first.code = "FIRST";
    auto opened = assembler.add_chunk(first);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened.value());
    // "mode" without a payload does not read as the newer form, so this is joined as the older
    // one. Its "data" is empty once "chunk" is taken out and must leave the first chunk's data in
    // place.
    CommandResponse second = chunk_frame(R"({"chunk":{"index":2,"total":2,"mode":"x"}})", "lo");
    second.seq = 9;
    auto done = assembler.add_chunk(second);
    ASSERT_TRUE(done && done.value());
    EXPECT_EQ(done.value()->text, "hello");
    EXPECT_EQ(done.value()->code, "FIRST");
    // The sequence number is the completing chunk's, whereas the code above is the opening
    // chunk's.
    EXPECT_EQ(done.value()->seq, 9u);
    // The last key took the place of "chunk".
    EXPECT_EQ(record::value_text(done.value()->data->value), R"({"a":1,"c":3,"b":2})");
}

TEST(BleChunking, PassThroughAndSessionBound) {
    ChunkAssembler assembler;
    const CommandResponse plain = chunk_frame(R"({"x":1})");
    auto passed = assembler.add_chunk(plain);
    ASSERT_TRUE(passed && passed.value());
    EXPECT_EQ(*passed.value(), plain);

    // Ten sessions are opened and eight kept: s0 and s1 are dropped, s2 to s9 remain.
    for (int i = 0; i < 10; ++i) {
        CommandResponse open = chunk_frame(R"({"chunk":{"index":1,"total":2}})", "x");
        open.id = "s" + std::to_string(i);
        ASSERT_TRUE(assembler.add_chunk(open));
    }
    EXPECT_EQ(assembler.open_sessions(), kMaxOpenChunkSessions);
    CommandResponse oldest = chunk_frame(R"({"chunk":{"index":2,"total":2}})", "y");
    oldest.id = "s0";  // dropped: this opens a new session instead of completing
    // Reopening s0 drops s2, now the oldest, and leaves s9 with its first fragment for the check
    // below.
    auto reopened = assembler.add_chunk(oldest);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened.value());
    CommandResponse newest = oldest;
    newest.id = "s9";
    auto completed = assembler.add_chunk(newest);
    ASSERT_TRUE(completed && completed.value());
    EXPECT_EQ(completed.value()->text, "xy");
}

// Traces the count through one slot: "a" makes it 1, the empty repeat 0, the second "a" 1 again.
// Without the step down it would reach 2 of 2 and complete with only one slot filled.
TEST(BleChunking, AnEmptiedSlotNoLongerCounts) {
    ChunkAssembler assembler;
    ASSERT_TRUE(assembler.add_chunk(chunk_frame(R"({"chunk":{"index":1,"total":2}})", "a")));
    ASSERT_TRUE(assembler.add_chunk(chunk_frame(R"({"chunk":{"index":1,"total":2}})", "")));
    auto refilled = assembler.add_chunk(chunk_frame(R"({"chunk":{"index":1,"total":2}})", "a"));
    ASSERT_TRUE(refilled);
    EXPECT_FALSE(refilled.value());  // slot 2 is still missing
}

}  // namespace
}  // namespace vantor::ble::protocol
