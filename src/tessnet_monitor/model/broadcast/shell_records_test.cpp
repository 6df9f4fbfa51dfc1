/*
 * Checks how shell metadata texts are parsed, how output samples change a stored session, and what
 * the session list contains. The parsing tests are tables of text and expected value. The output
 * tests start from one open session under a manual clock and compare both the written JSON and the
 * session left behind, so a rejected sample must also prove that it changed nothing.
 */
#include "tessnet_monitor/model/broadcast/shell_records.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::testing::expect_written;

TEST(ShellMetadata, ExitCodeIsASignedDecimalInRangeOrNone) {
    // Covers both ends of the 32-bit range and the first value beyond it, then texts with stray
    // characters, doubled signs or a sign alone. The minimum is written as -2147483647 - 1 because
    // the literal 2147483648 does not fit an int before the minus applies.
    const std::pair<std::optional<std::string_view>, std::optional<std::int32_t>> cases[] = {
        {"-1", -1},          {"0", 0},           {"+7", 7},          {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},        {"2147483648", std::nullopt},
        {"12x", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {" 1", std::nullopt},
        {"+-1", std::nullopt}, {"++1", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(shell_exit_code(text), expected) << text.value_or("<absent>");
}

TEST(ShellMetadata, DroppedBytesIsAnUnsignedDecimalOrZero) {
    // 18446744073709551615 is 2^64 - 1, the largest value accepted; one more gives 0 rather than
    // wrapping or being capped.
    const std::pair<std::optional<std::string_view>, std::uint64_t> cases[] = {
        {"+5", 5}, {"5", 5}, {"-5", 0}, {"", 0}, {std::nullopt, 0}, {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", 0}, {"5 ", 0}, {"0x5", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(shell_dropped_bytes(text), expected) << text.value_or("<absent>");
    }
}

TEST(ShellMetadata, EndOfOutputOnlyForExactlyTrue) {
    EXPECT_TRUE(shell_eof("true"));
    EXPECT_FALSE(shell_eof("TRUE"));
    EXPECT_FALSE(shell_eof("1"));
    EXPECT_FALSE(shell_eof(std::nullopt));
}

// One open session "sh-1" on connection "c1", last stamped at 42. The clock stands at a very
// different time, so a test can tell a stamped session from an untouched one.
class ShellOutput : public ::testing::Test {
  protected:
    ShellOutput() : inner(manual.clock()) {
        manual.set_wall_ms(1'700'000'000'500);
        ShellState shell;
        shell.state = "OPEN";
        shell.session_uid = "sh-1";
        shell.output_stream_uid = "ep.shell.out";
        shell.last_output_at_ms = 42;
        inner.shell_sessions.emplace("c1", std::move(shell));
    }
    const ShellState& shell() const { return inner.shell_sessions.at("c1"); }

    // Must be declared before inner: members are built in declaration order, and inner is
    // constructed from this clock.
    testing::ManualClock manual;
    TessnetMonitorInner inner;
};

TEST_F(ShellOutput, AChunkOfTheSessionBecomesAnEventAndStampsTheSession) {
    // No eof or exit code is given, so the event must carry false and null, and the session must
    // stay open.
    const ShellMetadata metadata{{"shell.session_uid", "sh-1"}, {"shell.dropped_bytes", "+5"}};
    const auto event = apply_shell_output(inner, "c1", "ep.shell.out", "raw-bytes", metadata, {'h', 'i'});
    ASSERT_TRUE(event.has_value());
    // The two bytes of "hi" come out as the base64 text "aGk=".
    expect_written(*event, R"({"connectionId":"c1","sessionUid":"sh-1","dataBase64":"aGk=","eof":false,)"
                           R"("exitCode":null,"droppedBytes":5})");
    EXPECT_EQ(shell().last_output_at_ms, 1'700'000'000'500U);
    EXPECT_EQ(shell().state, "OPEN");
}

TEST_F(ShellOutput, TheEndOfOutputClosesTheSessionWithItsExitCode) {
    const ShellMetadata metadata{{"shell.session_uid", "sh-1"}, {"shell.eof", "true"}, {"shell.exit_code", "-1"}};
    // An empty payload still makes an event, since the end of output may arrive without data.
    const auto event = apply_shell_output(inner, "c1", "ep.shell.out", "raw-bytes", metadata, {});
    ASSERT_TRUE(event.has_value());
    expect_written(*event, R"({"connectionId":"c1","sessionUid":"sh-1","dataBase64":"","eof":true,)"
                           R"("exitCode":-1,"droppedBytes":0})");
    EXPECT_EQ(shell().state, "CLOSED");
    EXPECT_EQ(shell().exit_code, -1);
}

TEST_F(ShellOutput, ASampleForNoKnownSessionIsDroppedAndTouchesNothing) {
    struct Case {
        const char* why;
        std::string connection_id, stream_uid, encoding;
        ShellMetadata metadata;
    };
    // Says "true" for eof, so a sample applied by mistake would close the session and show up in
    // the state check.
    const ShellMetadata ours{{"shell.session_uid", "sh-1"}, {"shell.eof", "true"}};
    const Case cases[] = {
        {"no session uid", "c1", "ep.shell.out", "raw-bytes", {{"shell.eof", "true"}}},
        {"another session", "c1", "ep.shell.out", "raw-bytes", {{"shell.session_uid", "sh-2"}}},
        {"another stream", "c1", "ep.other", "raw-bytes", ours},
        {"another encoding", "c1", "ep.shell.out", "json", ours},
        {"no shell on the connection", "c2", "ep.shell.out", "raw-bytes", ours},
    };
    // Each case fails one condition of the match, and all run against the same session, so the
    // checks for 42 and OPEN also catch a change left by an earlier case.
    for (const auto& c : cases) {
        EXPECT_FALSE(apply_shell_output(inner, c.connection_id, c.stream_uid, c.encoding, c.metadata, {1}).has_value())
            << c.why;
        EXPECT_EQ(shell().last_output_at_ms, 42U) << c.why;
        EXPECT_EQ(shell().state, "OPEN") << c.why;
    }
}

TEST(ShellSessionSnapshot, ListsSessionsOfExistingConnectionsInConnectionOrder) {
    // No manual clock is needed, because listing the sessions does not read the time.
    TessnetMonitorInner inner;
    // Inserted in reverse, so the expected c1 before c2 cannot come from insertion order.
    for (const char* id : {"c2", "c1"}) {
        ConnectionContext connection(std::chrono::steady_clock::now());
        connection.connection_id = id;
        connection.endpoint_uid = std::string("ep-") + id;
        inner.connections.emplace(id, std::move(connection));
    }
    const auto subscribing = [] {
        ShellState shell;
        shell.state = "SUBSCRIBING";
        shell.session_uid = "sh-1";
        shell.output_stream_uid = "ep-c1.shell";
        shell.shell_name = "bash";
        shell.cols = 80;
        shell.rows = 24;
        return shell;
    };
    inner.shell_sessions.emplace("c1", subscribing());
    // A default session shows the bare form: empty state, zero numbers, and null for each optional
    // field.
    inner.shell_sessions.emplace("c2", ShellState{});
    // Has a shell session but no connection entry, so it must be missing from the list.
    inner.shell_sessions.emplace("gone", subscribing());

    const auto snapshots = shell_session_snapshots(inner);
    expect_written(snapshots,
                   R"([{"connectionId":"c1","endpointUid":"ep-c1","state":"SUBSCRIBING","sessionUid":"sh-1",)"
                   R"("outputStreamUid":"ep-c1.shell","shellName":"bash","cols":80,"rows":24,"lastOutputAtMs":0,)"
                   R"("lastError":null,"exitCode":null},)"
                   R"({"connectionId":"c2","endpointUid":"ep-c2","state":"","sessionUid":null,"outputStreamUid":null,)"
                   R"("shellName":null,"cols":0,"rows":0,"lastOutputAtMs":0,"lastError":null,"exitCode":null}])");
}

}  // namespace
}  // namespace tessnet_monitor::model
