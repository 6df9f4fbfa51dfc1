/*
 * Tests the three runtime log codecs. Small adapter structs give the shared typed suite a uniform
 * encode, decode, sentinel and set of golden examples for each message. The tests after them cover
 * what is particular to this format, mostly by encoding a value the decoder must refuse or by
 * altering one byte of a good payload.
 */
#include "libtessnet_ffi/wire/runtime_log_payloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "libtessnet_ffi/wire/payload_contract_test.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::v2 {
namespace {

using vantor::testing::golden;

// The exit code is -1 while its flag is false, so the golden example also covers a code carried
// without its flag.
LogSummary mapper_summary() {
    return {"r1", "mapper", "Mapping", "running", 100, 0, false, -1, {{"host", "uav-1"}}, ""};
}

struct ListCodec {
    using Value = LogListResponse;
    // The qualified name is needed: a plain `encode` here would find this static member and hide
    // the namespace's overloads.
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, Value* out) { return tessnet::v2::decode(b, out); }
    // Differs from the values decoded in the tests, so any write to the output by a refused decode
    // shows up.
    static Value sentinel() { return {true, "sentinel", {}}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"runtime_log.list_response.empty", {false, "", {}}},
                {"runtime_log.list_response.one", {true, "", {mapper_summary()}}}};
    }
};

struct ReadRequestCodec {
    using Value = LogReadRequest;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {"sentinel", 9, 9}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"runtime_log.read_request.r1", {"r1", 0, 4096}}};
    }
};

struct ReadResponseCodec {
    using Value = LogReadResponse;
    static Bytes encode(const Value& v) { return tessnet::v2::encode(v); }
    static bool decode(const Bytes& b, Value* out) { return tessnet::v2::decode(b, out); }
    static Value sentinel() { return {false, "sentinel", "s", "s", 9, true, true}; }
    static std::vector<std::pair<const char*, Value>> examples() {
        return {{"runtime_log.read_response.eof", {true, "", "r1", "", 0, false, true}},
                {"runtime_log.read_response.content", {true, "", "r1", "line\n", 5, true, false}}};
    }
};

using LogCodecs = ::testing::Types<ListCodec, ReadRequestCodec, ReadResponseCodec>;
// Runs each test of the shared suite once per codec listed in `LogCodecs`.
INSTANTIATE_TYPED_TEST_SUITE_P(RuntimeLog, PayloadContract, LogCodecs);

// Flag, message length and summary count are five bytes; four zero bytes are one short and
// must not pass for an empty list.
TEST(LogListResponseCodec, EmptyListIsFiveBytes) {
    EXPECT_EQ(golden("runtime_log.list_response.empty"), (Bytes{0, 0, 0, 0, 0}));
    LogListResponse out = ListCodec::sentinel();
    EXPECT_FALSE(decode(Bytes{0, 0, 0, 0}, &out));
    EXPECT_EQ(out, ListCodec::sentinel());
    ASSERT_TRUE(decode(Bytes{0, 0, 0, 0, 0}, &out));
    EXPECT_TRUE(out.logs.empty());
    // A flag byte must be 0 or 1, so 2 is refused although the length is right.
    EXPECT_FALSE(decode(Bytes{2, 0, 0, 0, 0}, &out));
}

TEST(LogListResponseCodec, OneBadSummaryFailsTheWholeList) {
    // Puts an unchanged summary in front of the altered one, so the failure comes after one entry
    // has already been read.
    const auto with = [](auto change) {
        LogSummary summary = mapper_summary();
        change(summary);
        return encode(LogListResponse{true, "", {mapper_summary(), summary}});
    };
    LogListResponse out;
    EXPECT_FALSE(decode(with([](LogSummary& s) { s.feature_name.clear(); }), &out));
    EXPECT_FALSE(decode(with([](LogSummary& s) { s.runtime_id = "r 1"; }), &out));
    Bytes exit_flag = encode(LogListResponse{true, "", {mapper_summary()}});
    // The offset adds up the header (5), "r1" (4), "mapper" (8), "Mapping" and "running" (9 each)
    // and the two stamps (16), which gives byte 51. Each text counts its two-byte length.
    exit_flag[5 + 4 + 8 + 9 + 9 + 16] = 2;  // the has_exit_code byte
    EXPECT_FALSE(decode(exit_flag, &out));
    Bytes repeated = golden("runtime_log.list_response.one");
    // Announce two attributes and repeat host=uav-1.
    const Bytes attribute = {0x04, 0x00, 'h', 'o', 's', 't', 0x05, 0x00, 'u', 'a', 'v', '-', '1'};
    auto at = std::search(repeated.begin(), repeated.end(), attribute.begin(), attribute.end());
    ASSERT_NE(at, repeated.end());
    // `at` points to the key's length, so two bytes before it lies the low byte of the attribute
    // count. It must be changed before the insert, which may reallocate and invalidate `at`.
    at[-2] = 2;
    repeated.insert(at, attribute.begin(), attribute.end());
    EXPECT_FALSE(decode(repeated, &out));
    // `out` started empty, so this shows that none of the refused lists left its good first
    // summary behind.
    EXPECT_TRUE(out.logs.empty());
}

TEST(LogListResponseCodec, ExitCodeCarriedWithoutItsFlag) {
    LogListResponse out;
    ASSERT_TRUE(decode(golden("runtime_log.list_response.one"), &out));
    ASSERT_EQ(out.logs.size(), 1u);
    EXPECT_FALSE(out.logs[0].has_exit_code);
    EXPECT_EQ(out.logs[0].exit_code, -1);
}

TEST(LogListResponseCodec, CountBeyondThePayloadFailsUpFront) {
    LogListResponse out;
    // The count is 65535 with no bytes after it, so the size check refuses it before the loop.
    EXPECT_FALSE(decode(Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}, &out));
}

TEST(LogReadRequestCodec, RefusedOnlyByTheDecoder) {
    LogReadRequest out;
    const Bytes zero_limit = encode(LogReadRequest{"r1", 0, 0});
    // The encoder writes a limit of 0 as held (14 bytes plus "r1"), which proves that the refusal
    // below is the decoder's.
    ASSERT_EQ(zero_limit.size(), 16u);
    EXPECT_FALSE(decode(zero_limit, &out));
    const Bytes spaced = encode(LogReadRequest{"r 1", 0, 4096});
    ASSERT_FALSE(spaced.empty());
    EXPECT_FALSE(decode(spaced, &out));
    // The highest cursor and the smallest accepted limit together mark the edges of the valid
    // range.
    ASSERT_TRUE(decode(encode(LogReadRequest{"r1", UINT64_MAX, 1}), &out));
    EXPECT_EQ(out.cursor, UINT64_MAX);
}

TEST(LogReadResponseCodec, ChecksOnEveryReply) {
    LogReadResponse out;
    for (const bool success : {false, true}) {
        // An empty runtime id is refused for success and failure replies alike.
        EXPECT_FALSE(decode(encode(LogReadResponse{success, "", "", "", 0, false, false}), &out));
    }
    for (const std::size_t from_end : {1u, 2u}) {  // eof, then truncated
        Bytes bytes = golden("runtime_log.read_response.eof");
        // The two flags are the last two bytes, so they can be reached from the end without
        // knowing the text lengths.
        bytes[bytes.size() - from_end] = 2;
        EXPECT_FALSE(decode(bytes, &out));
    }
    Bytes success = golden("runtime_log.read_response.eof");
    success[0] = 2;
    EXPECT_FALSE(decode(success, &out));
}

TEST(LogReadResponseCodec, ContentLimit) {
    LogReadResponse response{true, "", "r1", std::string(65535, 'c'), 0, false, false};
    // 65535 is the most a two-byte length can hold; the other 19 bytes are the 17 fixed ones and
    // "r1". One more character makes the whole result empty rather than cutting the content.
    EXPECT_EQ(encode(response).size(), 65535u + 19u);
    response.content.push_back('c');
    EXPECT_TRUE(encode(response).empty());
}

}  // namespace
}  // namespace tessnet::v2
