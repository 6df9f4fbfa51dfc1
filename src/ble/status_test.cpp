/*
 * Checks the two candidate orders, the exact JSON of a status snapshot, the limits of the scan
 * timeout and the rules for an alias. The JSON is compared as dumped text, so key order and nulls
 * count as well as values. The last two tests run through tables of input and expected result,
 * where a new case is one more row.
 */
#include "ble/status.hpp"

#include <gtest/gtest.h>

#include "ble/controller.hpp"

namespace vantor::ble {
namespace {

// Keys each device by its name, so of two entries with the same name the later one stays. The null
// last member is enough because both orderings read only the name and the signal.
CandidateMap map_of(std::vector<BleCandidate> list) {
    CandidateMap out;
    for (auto& c : list) out[c.name] = client::ScannedDevice{c.name, c.rssi, nullptr};
    return out;
}

TEST(BleStatus, CandidatesStrongestFirstThenByNameAndNoSignalLast) {
    // Three entries share -40 and fall back to their names, where "a" precedes "ab" because a
    // prefix sorts first. "x" has no signal and goes last.
    const CandidateMap map = map_of({{"b", -40}, {"x", std::nullopt}, {"c", -70}, {"a", -40}, {"ab", -40}});
    EXPECT_EQ(candidates_by_signal(map),
              (std::vector<BleCandidate>{{"a", -40}, {"ab", -40}, {"b", -40}, {"c", -70}, {"x", std::nullopt}}));
    EXPECT_EQ(candidates_by_name(map),
              (std::vector<BleCandidate>{{"a", -40}, {"ab", -40}, {"b", -40}, {"c", -70}, {"x", std::nullopt}}));
    // A real signal of the smallest 16-bit value still ranks before none, by name.
    EXPECT_EQ(candidates_by_signal(map_of({{"z", -32768}, {"y", std::nullopt}})),
              (std::vector<BleCandidate>{{"y", std::nullopt}, {"z", -32768}}));
}

TEST(BleStatus, SnapshotWritesEveryKeyInOrderWithNulls) {
    // Even an empty snapshot carries all its keys: absent texts as null, empty lists as [].
    EXPECT_EQ(to_json(BleStatusSnapshot{}).dump(),
              R"({"scanning":false,"connectingName":null,"connectedName":null,"pendingDeviceName":null,)"
              R"("candidates":[],"lastError":null,"deviceHostname":null,"deviceIp":null,"deviceSystem":null,)"
              R"("wifiNetworks":[]})");
    BleStatusSnapshot full;
    full.scanning = true;
    full.connected_name = "kestrane-a";
    // to_json writes the candidates in the order given; sorting happens earlier, when the list is
    // built.
    full.candidates = {{"kestrane-a", -40}, {"kestrane-x", std::nullopt}};
    full.wifi_networks = {{"lab", -51, "6"}};
    EXPECT_EQ(to_json(full).dump(),
              R"({"scanning":true,"connectingName":null,"connectedName":"kestrane-a","pendingDeviceName":null,)"
              R"("candidates":[{"name":"kestrane-a","rssi":-40},{"name":"kestrane-x","rssi":null}],"lastError":null,)"
              R"("deviceHostname":null,"deviceIp":null,"deviceSystem":null,)"
              R"("wifiNetworks":[{"ssid":"lab","signal":-51,"channel":"6"}]})");
}

TEST(BleStatus, ScanTimeoutIsClampedToThreeToSixtySeconds) {
    // No value means 20, while a given 0 is raised to 3. The rows around 3 and 60 pin both edges,
    // and the largest 64-bit value must also end at 60.
    const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
        {std::nullopt, 20}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {59, 59}, {60, 60}, {61, 60}, {UINT64_MAX, 60}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(clamp_scan_timeout_s(given), expected);
}

TEST(BleStatus, AliasRulesLengthInBytesFirst) {
    // nullopt means the alias is accepted. The two-byte UTF-8 letter shows the order of the
    // checks: once, it is 2 bytes, passes the length and fails as a character; five times, it is
    // 10 bytes and fails on length, though only five letters.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", "alias must be 1 to 8 characters"},
        {"abcdefghi", "alias must be 1 to 8 characters"},
        {"Ab", "alias must contain only lowercase ASCII letters and digits"},
        {"a b", "alias must contain only lowercase ASCII letters and digits"},
        {"\xC3\xA9", "alias must contain only lowercase ASCII letters and digits"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "alias must be 1 to 8 characters"},
        {"a1", std::nullopt},
        {"abcdefg9", std::nullopt},
    };
    for (const auto& [alias, expected] : cases) EXPECT_EQ(alias_error(alias), expected) << alias;
}

}  // namespace
}  // namespace vantor::ble
