/*
 * Pins the JSON form of the start-up queue types, both read and written. Items and requests are
 * read as objects, by key, and as arrays, by position, and refusals are compared word for word, so
 * a changed key, order or default in the header's describe functions shows up here. Input enters
 * as a plain value, as a command argument or as a raw body, and these word their faults
 * differently. Snapshots and results are compared with the exact text expected of the writer.
 */
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::endpoint_business {
namespace {

using vantor::record::from_body;
using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// Holds just the five keys that have no default; the whole numbers 3 and 30 are read into doubles.
// The request test nests this same text in its items array.
constexpr const char* minimal_item =
    R"({"featureName":"lidar","enabled":true,"completionMode":"delay","delaySec":3,"timeoutSec":30})";

TEST(StartupQueueItem, TakesItsDefaultsWhenKeysAreAbsent) {
    TessnetStartupQueueItem expected;
    expected.feature_name = "lidar";
    expected.enabled = true;
    expected.completion_mode = "delay";
    expected.delay_sec = 3.0;
    expected.timeout_sec = 30.0;
    EXPECT_EQ(read_both<TessnetStartupQueueItem>(minimal_item), expected);
    // Array values are matched by the order of the field calls in describe. Five are enough
    // because the eleven fields after them have defaults.
    EXPECT_EQ(read_both<TessnetStartupQueueItem>(R"(["lidar",true,"delay",3,30])"), expected);

    // Fills all sixteen positions, so a field inserted or dropped in describe would shift the
    // values behind it, down to elapsedSec in the last place.
    const auto full = read_both<TessnetStartupQueueItem>(
        R"(["cam",false,"health",0.5,10,"Camera",["lidar"],true,true,true,true,"WAITING","m",1.5,2.5,1])");
    EXPECT_EQ(full.depends_on, std::vector<std::string>{"lidar"});
    EXPECT_TRUE(full.health_supported && full.pinned && full.is_protected &&
                full.auto_start_locked);
    EXPECT_EQ(full.status, "WAITING");
    EXPECT_EQ(full.elapsed_sec, 1.0);
}

TEST(StartupQueueItem, RefusesWithTheReadersTexts) {
    // Left open after a comma, so that a case can append its own last keys and the closing brace.
    const std::string head =
        R"({"featureName":"f","enabled":true,"completionMode":"delay","delaySec":1,)";
    // A default covers an absent key, not a null: displayName, pinned and startedAt may be
    // missing, yet null is refused for them. The key feature_name does not count as featureName.
    // The four-value array is one short of the five required, but the message quotes the full
    // sixteen.
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        {R"({"featureName":"f","enabled":true,"completionMode":"delay","delaySec":1})",
         "missing field `timeoutSec`"},
        {R"({"feature_name":"f","enabled":true,"completionMode":"delay","delaySec":1,"timeoutSec":2})",
         "missing field `featureName`"},
        {head + R"("timeoutSec":2,"displayName":null})", "invalid type: null, expected a string"},
        {head + R"("timeoutSec":2,"pinned":null})", "invalid type: null, expected a boolean"},
        {head + R"("timeoutSec":2,"startedAt":null})", "invalid type: null, expected f64"},
        {head + R"("timeoutSec":"2"})", "invalid type: string \"2\", expected f64"},
        {head + R"("timeoutSec":2,"dependsOn":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"(["f",true,"delay",1])",
         "invalid length 4, expected struct TessnetStartupQueueItem with 16 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_fault<TessnetStartupQueueItem>(c.input), c.message) << c.input;
}

TEST(StartupQueueRequest, ReadsWithNoItemsByDefault) {
    const TessnetStartupQueueRequest get{"get", "0", "", {}};
    EXPECT_EQ(read_both<TessnetStartupQueueRequest>(
                  R"({"action":"get","expectedRevision":"0","expectedRunId":""})"),
              get);
    // Three values are enough here, since items, the fourth field, is the one with a default.
    EXPECT_EQ(read_both<TessnetStartupQueueRequest>(R"(["get","0",""])"), get);
    // Free texts: the service judges the action and the revision.
    EXPECT_EQ(read_both<TessnetStartupQueueRequest>(R"(["Save","+7","r1",[)" +
                                                    std::string(minimal_item) + "]]")
                  .expected_revision,
              "+7");

    // Lacks its closing brace; the next case appends items and closes it.
    const std::string get_object = R"({"action":"get","expectedRevision":"0","expectedRunId":"")";
    EXPECT_EQ(value_fault<TessnetStartupQueueRequest>(get_object + R"(,"items":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(value_fault<TessnetStartupQueueRequest>(
                  R"({"action":"get","expectedRevision":0,"expectedRunId":""})"),
              "invalid type: integer `0`, expected a string");
    // The run id may be empty, as in the first case above, but its key may not be left out.
    EXPECT_EQ(value_fault<TessnetStartupQueueRequest>(R"({"action":"get","expectedRevision":"0"})"),
              "missing field `expectedRunId`");
    EXPECT_EQ(value_fault<TessnetStartupQueueRequest>(R"(["get","0"])"),
              "invalid length 2, expected struct TessnetStartupQueueRequest with 4 elements");
    // An array that is too long gets its own wording, without the struct's name or its element
    // count.
    EXPECT_EQ(value_fault<TessnetStartupQueueRequest>(R"(["get","0","",[],1])"),
              "invalid length 5, expected fewer elements in array");
}

TEST(StartupQueueRequest, FaultsOnTheDesktopAndBodyPaths) {
    // The arguments hold a connectionId but no request key, so the fault is about the argument
    // itself and not about a field in it.
    EXPECT_EQ(from_command<TessnetStartupQueueRequest>("tessnet_startup_queue", "request",
                                                       parsed(R"({"connectionId":"c"})"))
                  .error()
                  .text,
              "invalid args `request` for command `tessnet_startup_queue`: "
              "command tessnet_startup_queue missing required key request");
    // The body path adds where the fault lies: the element and key, then the position. Column 141
    // is the closing quote of "3", the last character of the offending value.
    EXPECT_EQ(
        body_fault<TessnetStartupQueueRequest>(
            R"({"action":"save","expectedRevision":"1","expectedRunId":"",)"
            R"("items":[{"featureName":"f","enabled":true,"completionMode":"delay","delaySec":"3"}]})"),
        "items[0].delaySec: invalid type: string \"3\", expected f64 at line 1 column 141");
    // The same five-value array that gave "invalid length 5" as a value is a syntax error when
    // read as a body, so callers that sort errors by kind see a different one.
    auto trailing = from_body<TessnetStartupQueueRequest>(R"(["get","0","",[],1])");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().is_syntax());
    EXPECT_EQ(trailing.error().message, "trailing characters");
}

TEST(StartupQueueItem, ASaveSendsOnlyTheConfiguration) {
    // Every member the endpoint reports differs from its default here, so a single one carried
    // over by configuration_only would break the equality below.
    const auto item = read_both<TessnetStartupQueueItem>(
        R"(["cam",true,"health",0.5,10,"Camera",["lidar"],true,true,true,true,"WAITING","m",1.5,2.5,1])");
    TessnetStartupQueueItem expected;
    expected.feature_name = "cam";
    expected.enabled = true;
    expected.completion_mode = "health";
    expected.delay_sec = 0.5;
    expected.timeout_sec = 10.0;
    EXPECT_EQ(configuration_only(item), expected);
}

TEST(StartupQueueResult, WritesTheQueueAsTheEndpointReportedIt) {
    TessnetStartupQueueItem item;
    item.feature_name = "lidar";
    item.enabled = true;
    item.completion_mode = "delay";
    item.delay_sec = 3;
    item.timeout_sec = 30;
    item.depends_on = {"power"};
    item.status = "COMPLETED";
    item.started_at = 1700000000.25;
    // JSON has no NaN, so finishedAt is expected as null. A NaN also makes the item unequal to
    // itself under ==, which leaves the written text as the thing to compare.
    item.finished_at = std::numeric_limits<double>::quiet_NaN();
    // The revision is the largest 64-bit value, 2^64 - 1. As a JSON number it would be rounded by
    // readers that hold numbers as doubles, which are exact only up to 2^53; as text it keeps all
    // its digits.
    const TessnetStartupQueueSnapshot snapshot{
        2, 18446744073709551615u, "run-9", "PAUSED", -1, "", {item}};
    const std::string item_text =
        R"({"featureName":"lidar","enabled":true,"completionMode":"delay","delaySec":3.0,"timeoutSec":30.0,)"
        R"("displayName":"","dependsOn":["power"],"healthSupported":false,"pinned":false,"isProtected":false,)"
        R"("autoStartLocked":false,"status":"COMPLETED","message":"","startedAt":1700000000.25,)"
        R"("finishedAt":null,"elapsedSec":0.0})";
    expect_written(snapshot,
                   R"({"schemaVersion":2,"revision":"18446744073709551615","runId":"run-9",)"
                   R"("state":"PAUSED","currentIndex":-1,"configWarning":"","items":[)" +
                       item_text + "]}");
    // The revision must already be a string in the value tree, not just in the printed text.
    EXPECT_TRUE(vantor::record::to_value(snapshot).at("revision").is_string());

    // A missing snapshot keeps its key and is written as null.
    expect_written(TessnetStartupQueueResult{false, "busy", std::nullopt},
                   R"({"success":false,"message":"busy","snapshot":null})");
    expect_written(
        TessnetStartupQueueResult{true, "",
                                  TessnetStartupQueueSnapshot{1, 0, "", "IDLE", 0, "w", {}}},
        R"({"success":true,"message":"","snapshot":{"schemaVersion":1,"revision":"0","runId":"",)"
        R"("state":"IDLE","currentIndex":0,"configWarning":"w","items":[]}})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::endpoint_business
