// The runtime-log codec against the shared golden vectors, and the reply handling on
// crafted replies: list and read results, their faults, and the bound of held text.
#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/services/logs.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::services::logs {
namespace {

using vantor::testing::golden;
using Bytes = std::vector<std::uint8_t>;
using model::types::operations::runtime_logs::TessnetRuntimeLogContent;

// The encoder is compared byte for byte with its vector. The decoders get intact vectors first,
// then copies altered by one byte that they must refuse.
TEST(RuntimeLogCodec, GoldenVectors) {
    EXPECT_EQ((*logs_codec::encode_read("r1", 0, 4096)), golden("runtime_log.read_request.r1"));
    const auto one = logs_codec::decode_list(golden("runtime_log.list_response.one")).value();
    EXPECT_TRUE(one.accepted);
    ASSERT_EQ(one.logs.size(), 1u);
    EXPECT_EQ(one.logs[0].runtime_id, "r1");
    EXPECT_EQ(one.logs[0].started_at_ns, 100u);
    EXPECT_FALSE(one.logs[0].exit_code) << "a carried code without its presence byte is no code";
    // This vector decodes, only with its flag false: a rejection is a well-formed reply, unlike
    // the altered copies below, which yield no value at all.
    EXPECT_FALSE(logs_codec::decode_list(golden("runtime_log.list_response.empty"))->accepted);
    const auto content = logs_codec::decode_read(golden("runtime_log.read_response.content")).value();
    EXPECT_EQ(content.content, "line\n");
    EXPECT_EQ(content.next_cursor, 5u);
    EXPECT_TRUE(content.truncated);

    auto flag_two = golden("runtime_log.list_response.empty");
    // The first byte carries the accepted flag. A 2 is neither yes nor no, and the payload is
    // refused, not read as true.
    flag_two[0] = 2;
    EXPECT_FALSE(logs_codec::decode_list(flag_two));
    auto trailing = golden("runtime_log.read_response.eof");
    // The payload has to be used up exactly: one byte too many fails here, one too few below.
    trailing.push_back(0);
    EXPECT_FALSE(logs_codec::decode_read(trailing));
    auto short_read = golden("runtime_log.read_response.eof");
    short_read.pop_back();
    EXPECT_FALSE(logs_codec::decode_read(short_read));
}

// All steps share one held text, so each depends on the next_cursor the step before it left
// behind. Reordering them changes what they prove.
TEST(RuntimeLogContent, ChunksContinueOnlyAtTheirCursorAndStayBounded) {
    TessnetRuntimeLogContent held;
    auto chunk = [](std::string text, std::uint64_t next) {
        logs_codec::LogReadResponse r;
        r.accepted = true;
        r.content = std::move(text);
        r.next_cursor = next;
        return r;
    };
    apply_read_chunk(held, 7, chunk("abc", 10), 1);
    EXPECT_EQ(held.content, "abc") << "a first read at a non-zero cursor starts the text";
    apply_read_chunk(held, 10, chunk("def", 13), 2);
    EXPECT_EQ(held.content, "abcdef");
    // The held next_cursor is 13 by now, so a second reply to cursor 10 does not continue the text
    // but replaces it.
    apply_read_chunk(held, 10, chunk("def", 13), 3);
    EXPECT_EQ(held.content, "def") << "a repeated read never holds its text twice";
    apply_read_chunk(held, 0, chunk("xyz", 3), 4);
    EXPECT_EQ(held.content, "xyz");
    EXPECT_EQ(held.updated_at_ms, 4u);

    // At most `limit` bytes stay, the newest, cut at a character boundary.
    apply_read_chunk(held, 3, chunk("\xC3\xA9\xC3\xA9", 7), 5, 4);
    // Cursor 3 matches, so four bytes join "xyz" and make seven. With limit 4 the cut is 3, which
    // already lies at the start of a character, and nothing more is skipped.
    EXPECT_EQ(held.content, "\xC3\xA9\xC3\xA9");
    EXPECT_TRUE(held.truncated);
    // Five bytes against a limit of 4 give a cut of 1, the second byte of the first character. The
    // start moves to 2, so three bytes stay, one fewer than allowed.
    apply_read_chunk(held, 7, chunk("z", 8), 6, 4);
    EXPECT_EQ(held.content, "\xC3\xA9z") << "the split character goes whole";
    EXPECT_LE(held.content.size(), 4u);
}

// Holds one connection, "c1", whose peer, session and endpoint are the ones the test messages
// carry; process finds the connection through them.
struct Replies : ::testing::Test {
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    Replies() {
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            model::ConnectionContext c(clock.steady_now());
            c.endpoint_uid = "veh";
            c.peer.id = "p";
            c.session_id = 3;
            inner.connections.emplace("c1", std::move(c));
        });
    }

    // Stores a pending request, processes a reply to it and returns the completion's error text,
    // or "ok". Correlation id 5 can serve each call because handling a reply removes the record.
    // Request and message share the same code, so the operation mismatch is not reached this way.
    std::string feed(std::uint8_t code, Bytes payload, std::optional<std::string> runtime_id = std::nullopt) {
        auto [sender, receiver] = vantor::async::oneshot<model::ReplyOr<model::Acknowledged>>();
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            inner.connections.at("c1").pending_runtime_logs.insert_or_assign(
                5, model::PendingRuntimeLogRequest{runtime_id, 0, std::move(sender), code});
        });
        tessnet::v2::Message m;
        m.peer_id = "p";
        m.session_id = 3;
        m.source_uid = "veh";
        m.correlation_id = 5;
        m.operation = code;
        m.payload = std::move(payload);
        process(*state, m);
        // Nothing is awaited: the completion has to be there by the time process returns,
        // otherwise the text says so.
        auto got = receiver.try_recv();
        if (!got.has_value()) return "no completion";
        const auto* error = std::get_if<model::ReplyError>(&*got.value);
        return error ? error->text : "ok";
    }

    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }
};

TEST_F(Replies, ResultsAndFaults) {
    // The success runs first, so each fault below has to replace a good status with its own error.
    EXPECT_EQ(feed(2, golden("runtime_log.list_response.one")), "ok");
    locked([](model::TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.connections.at("c1").runtime_log_status, "list ok: 1 logs");
        EXPECT_EQ(inner.events.back().event_type, "runtimeLogList");
    });
    struct Case {
        const char* what;
        std::uint8_t code;
        Bytes payload;
        std::optional<std::string> runtime_id;
        std::string text;
    };
    auto rejected = golden("runtime_log.read_response.eof");
    // Clearing the flag turns an accepted read into a rejected one. The rest still decodes and
    // still names r1, so the runtime check passes and the rejection is reached.
    rejected[0] = 0;
    const std::vector<Case> cases{
        {"undecodable list", 2, {2, 0, 0, 0, 0}, std::nullopt, "invalid Wire v2 log-list response"},
        {"rejected list", 2, golden("runtime_log.list_response.empty"), std::nullopt,
         "Bridge rejected runtime-log list request"},
        {"other runtime", 4, golden("runtime_log.read_response.eof"), std::string("r2"),
         "runtime-log response runtime mismatch: expected r2, received r1"},
        {"rejected read", 4, rejected, std::string("r1"), "Bridge rejected runtime-log read request"},
        {"undecodable read", 4, {1}, std::string("r1"), "invalid Wire v2 log-read response"},
    };
    // The cases run on one shared state, and the newest event belongs to the case just fed. The
    // status carries the "ERROR: " prefix, the completion's text does not.
    for (const auto& c : cases) {
        EXPECT_EQ(feed(c.code, c.payload, c.runtime_id), c.text) << c.what;
        locked([&](model::TessnetMonitorInner& inner) {
            EXPECT_EQ(inner.connections.at("c1").runtime_log_status, "ERROR: " + c.text) << c.what;
            EXPECT_EQ(inner.events.back().result_code, 1) << c.what;
        });
    }
    tessnet::v2::Message late;
    late.peer_id = "p";
    late.session_id = 3;
    late.source_uid = "veh";
    // No request was stored under 99, yet the connection is found, so the error lands on it. The
    // empty payload does not matter, because the pending request is looked up before decoding.
    late.correlation_id = 99;
    late.operation = 4;
    process(*state, late);
    locked([](model::TessnetMonitorInner& inner) {
        EXPECT_EQ(*inner.connections.at("c1").last_error,
                  "runtime-log response has no pending request connection=c1 session=3 correlation=99");
    });
}

}  // namespace
}  // namespace tessnet_monitor::services::logs
