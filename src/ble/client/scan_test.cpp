/*
 * Checks the naming, ordering and merging rules on fixed tables, then runs whole scans against a
 * simulated link. In those runs a schedule sets when a device advertises and under which name, a
 * simulated clock supplies the time, and the link records the events that the scan logs. The
 * sender of each signal stays in scope during the run, because its destruction would itself end
 * the scan.
 */
#include "ble/client/scan.hpp"

#include <gtest/gtest.h>

#include "ble/client/testing/sim_link.hpp"

namespace vantor::ble::client {
namespace {

using central::Advertisement;
using std::chrono::milliseconds;
using testing::SimLink;

TEST(BleScan, StableIdentities) {
    struct Case {
        std::string_view name;
        std::string_view prefix;
        bool identity;
    };
    // The last rows use an empty prefix: an empty name equals it, -ab still supplies the needed
    // hyphen, and ab lacks it.
    const Case cases[] = {
        {"kestrane", "kestrane", true},       {"kestrane-ab12", "kestrane", true},
        {"kestrane-ab-12", "kestrane", true}, {"kestrane-", "kestrane", false},
        {"kestrane-AB12", "kestrane", false}, {"kestrane--1", "kestrane", false},
        {"kestrane-a-", "kestrane", false},   {"kestrane-a-b-c", "kestrane", false},
        {"kestraneab", "kestrane", false},    {"kestrane_1", "kestrane", false},
        {"Kestrane-ab12", "kestrane", false}, {"", "", true},
        {"-ab", "", true},                    {"-ab-cd", "", true},
        {"ab", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_stable_identity(c.name, c.prefix), c.identity) << c.name;
}

TEST(BleScan, ClassifiesBracketedNames) {
    const auto criteria = DiscoveryCriteria::for_prefix("kestrane");
    EXPECT_EQ(criteria.service_uuid.text(), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    struct Case {
        std::string_view name;
        std::optional<std::string> identity;
    };
    // In the byte strings the k after \xa0 ends the escape, since it's no hexadecimal digit. The
    // two blank sequences are valid UTF-8 and are trimmed; the bytes c0 a0 are not and stay in the
    // text, which then doesn't begin with the prefix.
    const Case cases[] = {
        {"kestrane-ab12", "kestrane-ab12"},
        {"Hangar [kestrane-ab12]", "kestrane-ab12"},
        {"Hangar [ kestrane-ab12 ]", "kestrane-ab12"},
        {"Hangar [\xc2\xa0kestrane-ab12\xe3\x80\x80]", "kestrane-ab12"},  // NBSP, IDEOGRAPHIC SPACE
        {"Hangar [\xc0\xa0kestrane-ab12]", std::nullopt},                    // an overlong blank is text
        {"Hangar [kestrane-ab12] [x]", std::nullopt},
        {"Hangar ]kestrane-ab12[", std::nullopt},
        {"Hangar []", std::nullopt},
        {"Hangar drone", std::nullopt},
    };
    for (const Case& c : cases) {
        auto classified = classify_properties({std::string(c.name), -50}, criteria);
        ASSERT_TRUE(classified);
        EXPECT_EQ(classified->identity, c.identity) << c.name;
        EXPECT_EQ(classified->matches_prefix, c.identity.has_value());
        EXPECT_EQ(classified->name, c.name);
    }
    // No name at all gives no classification, unlike a name that doesn't match.
    EXPECT_FALSE(classify_properties({std::nullopt, -50}, criteria));
}

TEST(BleScan, OrderAndMerge) {
    // The list includes a real INT16_MIN next to two missing signals. These three rank equal by
    // strength, so their names settle the order: aaa, min, zeta.
    std::vector<ScanCandidateInfo> list = {
        {"zeta", std::nullopt}, {"kb", -70}, {"kc", -40}, {"ka", -40}, {"min", INT16_MIN}, {"aaa", std::nullopt}};
    sort_scan_candidates(list);
    EXPECT_EQ(list, (std::vector<ScanCandidateInfo>{
                        {"ka", -40}, {"kc", -40}, {"kb", -70}, {"aaa", std::nullopt}, {"min", INT16_MIN}, {"zeta", std::nullopt}}));
    EXPECT_EQ(scan_candidate_info_cmp({"ab", -40}, {"abc", -40}), std::weak_ordering::less);

    // Null peripherals are enough here because merging copies the pointer without using it.
    const ScannedDevice strong{"kestrane-1", -40, nullptr};
    const ScannedDevice weak{"kestrane-1", -80, nullptr};
    const ScannedDevice none{"kestrane-1", std::nullopt, nullptr};
    EXPECT_EQ(merge_scanned_device(strong, weak).rssi, -40);
    EXPECT_EQ(merge_scanned_device(weak, strong).rssi, -40);
    // A side without a signal must not win over one that has it, whichever side is stored.
    EXPECT_EQ(merge_scanned_device(none, weak).rssi, -80);
    EXPECT_EQ(merge_scanned_device(strong, none).rssi, -40);
    EXPECT_EQ(merge_scanned_device(none, none).rssi, std::nullopt);
}

struct ScanRun {
    std::vector<ScannedDevice> found;
    std::optional<central::Expected<LiveScanOutcome>> outcome;
};

TEST(BleScan, LiveScanReportsEachPeripheralOnce) {
    SimLink link;
    // The device has no name at 100 ms, so it first matches at 200 ms. Its change to kestrane-cd34
    // at 300 ms and its return at 400 ms bring no further report, since the id has already
    // matched.
    link.device->set_schedule({{milliseconds(100), std::nullopt, -60},
                               {milliseconds(200), "kestrane-ab12", -55},
                               {milliseconds(300), "kestrane-cd34", -45},
                               {milliseconds(400), "kestrane-ab12", -40}});
    auto other = link.adapter->add_peripheral("sim-2");
    // The bracketed name at 150 ms comes before the other device's first match, hence this one is
    // reported first; its later name, printer, doesn't undo the match.
    other->set_schedule({{milliseconds(150), "Hangar [kestrane-ef56]", -70}, {milliseconds(250), "printer", -30}});
    central::SimulatedManager manager;
    manager.add_adapter(link.adapter);
    auto client = link.run(BleClient::create(manager, link.log));
    ASSERT_TRUE(client && *client);
    auto [sender, cancel] = CancelSignal::make();
    std::vector<ScannedDevice> found;
    auto outcome = link.run(scan_candidates_live(
        client->value(), "kestrane", 2, [&](const ScannedDevice& d) { found.push_back(d); }, cancel));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(outcome->value().cancelled);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "kestrane-ef56");
    EXPECT_EQ(found[0].rssi, -70);
    EXPECT_EQ(found[1].name, "kestrane-ab12");  // first matching name and its signal
    EXPECT_EQ(found[1].rssi, -55);
    EXPECT_EQ(found[1].peripheral->id(), "sim-1");
    // Two simulated seconds have passed, so the scan ran to its deadline and didn't end with its
    // last event.
    EXPECT_EQ(link.clock->now() - central::TimePoint{}, std::chrono::seconds(2));
    EXPECT_FALSE(link.adapter->scanning());
    const auto& completed = link.events.back();
    EXPECT_EQ(completed.dump(),
              R"({"message":"ble.scan.completed","scan_prefix":"kestrane","candidate_count":2,"cancelled":false})");
    EXPECT_EQ(link.events.front().dump(), R"({"message":"Starting scan for device with prefix 'kestrane'..."})");
    EXPECT_EQ(link.events[1].dump(), R"({"message":"ble.scan.started","scan_prefix":"kestrane","timeout_secs":2})");
}

// The send at 100 ms falls 400 ms before the first advertisement, so no event can wake the waiting
// scan; the hook on the signal must do it.
TEST(BleScan, CancelBeforeTheFirstEvent) {
    SimLink link;
    link.device->set_schedule({{milliseconds(500), "kestrane-ab12", -55}});
    central::SimulatedManager manager;
    manager.add_adapter(link.adapter);
    auto client = link.run(BleClient::create(manager, link.log));
    ASSERT_TRUE(client && *client);
    auto [sender, cancel] = CancelSignal::make();
    auto stop = link.clock->at(link.clock->now() + milliseconds(100), [&sender] { sender.send(true); });
    std::size_t found = 0;
    // The timeout of 30 s is far beyond the send, so the deadline can't be what ends the run.
    auto outcome = link.run(scan_candidates_live(client->value(), "kestrane", 30, [&](const ScannedDevice&) { ++found; }, cancel));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(outcome->value().cancelled);
    EXPECT_EQ(outcome->value().candidate_count, 0u);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(link.events.back()["candidate_count"], 0);
    EXPECT_EQ(link.events.back()["cancelled"], true);
}

// A scan that a peripheral's error ends still stops the radio, so the next scan can start.
TEST(BleScan, AScanEndedByAPeripheralErrorStopsTheRadio) {
    SimLink link;
    link.device->set_schedule({{milliseconds(100), "kestrane-ab12", -55}});
    link.device->faults().properties_error = "org.bluez.Error.Failed: device gone";
    central::SimulatedManager manager;
    manager.add_adapter(link.adapter);
    auto client = link.run(BleClient::create(manager, link.log));
    ASSERT_TRUE(client && *client);

    auto [first_sender, first_cancel] = CancelSignal::make();
    // The empty callback is allowed, as the scan tests it before the call.
    auto failed = link.run(scan_candidates_live(client->value(), "kestrane", 5, {}, first_cancel));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    // The peripheral's error text must come through unchanged, not replaced by a result of
    // stopping the radio.
    EXPECT_EQ(failed->error().text, "org.bluez.Error.Failed: device gone");
    EXPECT_FALSE(link.adapter->scanning());

    // With the fault cleared, a failure of the second scan would point to something the first one
    // left behind.
    link.device->faults().properties_error.reset();
    auto [second_sender, second_cancel] = CancelSignal::make();
    std::vector<std::string> found;
    auto again = link.run(scan_candidates_live(
        client->value(), "kestrane", 5, [&](const ScannedDevice& d) { found.push_back(d.name); }, second_cancel));
    ASSERT_TRUE(again);
    ASSERT_TRUE(*again) << again->error().text;
    EXPECT_EQ(found, std::vector<std::string>{"kestrane-ab12"});
    EXPECT_FALSE(link.adapter->scanning());
}

}  // namespace
}  // namespace vantor::ble::client
