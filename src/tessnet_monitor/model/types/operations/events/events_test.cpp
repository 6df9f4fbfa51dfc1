/*
 * Checks the exact JSON of the event records. Most cases go through expect_written, which compares
 * the direct text writer and the writer that first builds a JSON value with one expected string,
 * so the two cannot drift apart in key order, number form or escaping.
 */
#include "tessnet_monitor/model/types/operations/events/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessnet_monitor::model::types::operations::events {
namespace {

using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::value_text;

// Both writers must give exactly the expected text.
template <class T>
void expect_written(const T& record, const std::string& expected) {
    EXPECT_EQ(to_text(record), expected);
    // The value is turned into text before comparing, so key order is checked on this path too.
    EXPECT_EQ(value_text(to_value(record)), expected);
}

TEST(MonitorEventEntry, LeavesAbsentOptionalKeysOut) {
    TessnetMonitorEventEntry entry{1, "action", "s", 5, {}, {}, {}, {}, {}};
    expect_written(entry, R"({"id":1,"eventType":"action","summary":"s","timestampMs":5})");
    // The five empty optionals add no keys at all, not even null ones.
    EXPECT_EQ(to_value(entry).size(), 4u);

    // Presence, not value, decides.
    entry.progress_percent = 0;
    // Set after progress_percent yet written before it: the order comes from the record's
    // description.
    entry.result_code = 0;
    expect_written(entry,
                   R"({"id":1,"eventType":"action","summary":"s","timestampMs":5,"resultCode":0,"progressPercent":0})");

    const TessnetMonitorEventEntry full{18446744073709551615u, "command", "takeoff accepted", 1700000000000u,
                                        77, "accepted", 65535, 100, "\xe8\xb5\xb7\xe9\xa3\x9e"};
    expect_written(full, R"({"id":18446744073709551615,"eventType":"command","summary":"takeoff accepted",)"
                         R"("timestampMs":1700000000000,"correlationId":77,"commandPhase":"accepted",)"
                         R"("resultCode":65535,"progressPercent":100,"detail":"起飞"})");
}

// The quotes inside the message must come out escaped.
TEST(MonitorLogEntry, WritesEveryKeyInOrder) {
    expect_written(TessnetMonitorLogEntry{3, "warn", "direct-control", "lease \"late\"", 1700000000001u},
                   R"({"id":3,"level":"warn","source":"direct-control","message":"lease \"late\"",)"
                   R"("timestampMs":1700000000001})");
}

// An empty detail is written as "", since this record has no keys that are left out.
TEST(ActionStateSnapshot, WritesTheNumbersAsTheyAre) {
    expect_written(TessnetActionStateSnapshot{9, "action", "succeeded", 65535, 100, "", 12},
                   R"({"correlationId":9,"commandKind":"action","phase":"succeeded","resultCode":65535,)"
                   R"("progressPercent":100,"detail":"","updatedAtMs":12})");
}

TEST(MonitorCommandAck, WritesTheSessionIdAsANumber) {
    expect_written(TessnetMonitorCommandAck{"conn-1", "uav-7", 4, 5, 6, 7},
                   R"({"connectionId":"conn-1","vehicleKey":"uav-7","sessionId":4,"messageId":5,)"
                   R"("correlationId":6,"rootActionId":7})");
    // A signed number would give the same text, so the type is checked on the value itself.
    EXPECT_TRUE(to_value(TessnetMonitorCommandAck{}).at("sessionId").is_number_unsigned());
}

TEST(MonitorLists, EmptyListsAreEmptyArrays) {
    EXPECT_EQ(to_text(std::vector<TessnetMonitorLogEntry>{}), "[]");
    EXPECT_EQ(value_text(to_value(std::vector<TessnetMonitorEventEntry>{})), "[]");
    EXPECT_EQ(to_text(std::vector<TessnetActionStateSnapshot>{}), "[]");
    // A list keeps the order of its elements.
    expect_written(std::vector<TessnetMonitorLogEntry>{{1, "info", "discovery", "a", 1}, {2, "error", "x", "b", 2}},
                   R"([{"id":1,"level":"info","source":"discovery","message":"a","timestampMs":1},)"
                   R"({"id":2,"level":"error","source":"x","message":"b","timestampMs":2}])");
}

TEST(MonitorLogEntry, TextsFromAVehicleAreAlwaysWrittenAsValidJson) {
    const TessnetMonitorLogEntry entry{1, "info", "vehicle", "odd \xc0 byte\x01", 2};
    const std::string text = to_text(entry);
    EXPECT_EQ(text, "{\"id\":1,\"level\":\"info\",\"source\":\"vehicle\",\"message\":\"odd \xef\xbf\xbd byte\\u0001\","
                    "\"timestampMs\":2}");
    EXPECT_EQ(value_text(to_value(entry)), text);
    // dump() throws on invalid UTF-8, so the bad byte must be replaced when the value is built,
    // not only when text is written.
    EXPECT_NO_THROW(static_cast<void>(to_value(entry).dump()));
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations::events
