/*
 * Reads JSON texts into the three records the desktop takes in, and writes device records out as
 * data. value_fault gives the fault's text, or "accepted" when the read succeeds, so one
 * comparison covers both results. The fault texts are compared whole, so a change of wording in
 * the record library shows up here.
 */
#include "ble/protocol/responses.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"

namespace vantor::ble::protocol {
namespace {

using record::testing::value_fault;

TEST(BleResponseData, StatusDefaultsAndInterfaces) {
    auto bare = record::from_value<StatusResponseData>(
        record::testing::parsed(R"({"hostname":"h","system":"Linux","user":"pi"})"));
    ASSERT_TRUE(bare);
    // The first and last values come from or_default; the other five empty ones are optionals
    // whose keys are missing.
    EXPECT_EQ(bare.value(), (StatusResponseData{"", {}, {}, {}, "h", "Linux", "pi", {}, {}, {}}));

    // alias is an explicit null here and was left out above; both have to be accepted.
    auto full = record::from_value<StatusResponseData>(record::testing::parsed(
        R"({"device_name":"kestrane-ab12","alias":null,"hostname":"h","system":"s","user":"u",)"
        R"("interfaces":[{"ifname":"wlan0","kind":"wifi","ipv4":"10.0.0.2"}]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full.value().interfaces.at(0).summary_line(), "wlan0 [wifi] -> 10.0.0.2");
    EXPECT_EQ((StatusInterfaceIpv4{"eth0", StatusInterfaceKind::ethernet, "1.2.3.4"}).summary_line(),
              "eth0 [ethernet] -> 1.2.3.4");
}

TEST(BleResponseData, FaultsOfTheThreeReadRecords) {
    // null is not the same as a missing key, so the default list does not apply.
    EXPECT_EQ(value_fault<StatusResponseData>(R"({"hostname":"h","system":"s","user":"u","interfaces":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(value_fault<StatusResponseData>(R"({"hostname":"h","system":"s","user":"u","interfaces":[]})"),
              "accepted");
    EXPECT_EQ(value_fault<StatusResponseData>(
                  R"({"hostname":"h","system":"s","user":"u","interfaces":[{"ifname":"a","kind":"usb","ipv4":"x"}]})"),
              "unknown variant `usb`, expected one of `wifi`, `ethernet`, `other`");
    // The optional alias cannot stand in for the required name.
    EXPECT_EQ(value_fault<SetAliasResponseData>(R"({"alias":"x"})"), "missing field `device_name`");
    auto alias = record::from_value<SetAliasResponseData>(record::testing::parsed(R"({"device_name":"d"})"));
    ASSERT_TRUE(alias);
    EXPECT_FALSE(alias.value().applies_after_restart);
    EXPECT_EQ(value_fault<WifiScanResponseData>(R"({"networks":[]})"), "missing field `count`");
    EXPECT_EQ(value_fault<WifiScanResponseData>(R"({"count":1,"networks":[{"ssid":"a","channel":6,"signal":1}]})"),
              "invalid type: integer `6`, expected a string");
    EXPECT_EQ(value_fault<WifiScanResponseData>(R"({"count":1,"networks":[{"ssid":"a","channel":"6","signal":1.5}]})"),
              "invalid type: floating point `1.5`, expected i32");
    // One above the largest 32-bit signed value, 2147483647; it must fail instead of turning
    // negative.
    EXPECT_EQ(
        value_fault<WifiScanResponseData>(R"({"count":1,"networks":[{"ssid":"a","channel":"6","signal":2147483648}]})"),
        "invalid value: integer `2147483648`, expected i32");
    // The count of 5 disagrees with the single network on purpose, and a negative signal is valid.
    EXPECT_EQ(value_fault<WifiScanResponseData>(R"({"count":5,"networks":[{"ssid":"a","channel":"6","signal":-40}]})"),
              "accepted");
}

TEST(BleResponseData, DeviceRecordsWriteAsData) {
    // The empty ip has to vanish from the text, not appear as null.
    EXPECT_EQ(record::value_text(to_data(ProvisionResponseData{"lab", ProvisionState::connected, {}}).value),
              R"({"ssid":"lab","state":"connected"})");
    // One deleted, one skipped and none failed: the empty third list must still be written as [].
    const WifiProfilesDeleteResponseData deleted{{{"u1", "lab"}}, {{"u2", "active"}}, {}};
    EXPECT_EQ(record::value_text(to_data(deleted).value),
              R"({"deleted":[{"uuid":"u1","ssid":"lab"}],"skipped":[{"uuid":"u2","reason":"active"}],"failed":[]})");
}

}  // namespace
}  // namespace vantor::ble::protocol
