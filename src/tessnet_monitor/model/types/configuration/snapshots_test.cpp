/*
 * Fixes the snapshot key and the JSON written for snapshots, variants, directories, effects, field
 * errors and field schemas. The key tests look at the bytes and at the order a std::map gives
 * them. The others compare the whole written text, so key names, key order and the treatment of
 * empty or absent values are all part of the check.
 */
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/testing/read_paths.hpp"
#include "testsupport/golden.hpp"

namespace tessnet_monitor::model::types::configuration {
namespace {

using vantor::record::testing::expect_written;

TEST(SnapshotKey, JoinsResourceAndVariantWithTheUnitSeparator) {
    // An empty variant still gets its separator: the three bytes of "net" are followed by 1F.
    const std::string key = snapshot_key("net", "");
    const std::vector<std::uint8_t> bytes(key.begin(), key.end());
    EXPECT_EQ(bytes, vantor::testing::from_hex("6E 65 74 1F"));
    // The literal is split because a hex escape takes as many hex digits as follow, and the "a" of
    // "alpha" is one.
    EXPECT_EQ(snapshot_key("net", "alpha"), std::string("net\x1f"
                                                        "alpha"));
    EXPECT_EQ(snapshot_key("", ""), "\x1f");
}

TEST(SnapshotKey, OrdersAResourcesSnapshotsTogetherCurrentValuesFirst) {
    std::map<std::string, std::string> stored;
    // Inserted out of order on purpose of the check: without the separator "abz" would sort behind
    // "abc". With it, 1F is compared with "c" and the "ab" entries stay together. Even the variant
    // named by a single space follows the current values, whose key is a prefix of its own.
    for (const auto& [resource, variant] : std::vector<std::pair<std::string, std::string>>{
             {"abc", ""}, {"ab", "z"}, {"ab", "a"}, {"ab", ""}, {"ab", " "}, {"b", ""}}) {
        stored[snapshot_key(resource, variant)] = resource + "/" + variant;
    }
    std::vector<std::string> order;
    for (const auto& [key, name] : stored) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"ab/", "ab/ ", "ab/a", "ab/z", "abc/", "b/"}));
}

TEST(ConfigSnapshot, WritesEveryKeyAndRevisionsAsTexts) {
    // The members are given in declared order: resource, revision 42, applied revision 41, an
    // empty variant for the current values, then the active variant "day".
    TessnetConfigSnapshot snapshot{"net", "42", "41", "", "day", {}, {}};
    expect_written(snapshot,
                   R"({"resourceId":"net","revision":"42","appliedRevision":"41","variantId":"",)"
                   R"("activeVariantId":"day","values":[],"userOverriddenPaths":[]})");
    // An unset value is written without a "value" key, while -1 is written as a plain number.
    snapshot.values = {{"a", TessnetConfigValue{std::int64_t{-1}}},
                       {"b", TessnetConfigValue{std::monostate{}}}};
    // The paths are written in the order they are stored, not sorted.
    snapshot.user_overridden_paths = {"b", "a"};
    expect_written(
        snapshot,
        R"({"resourceId":"net","revision":"42","appliedRevision":"41","variantId":"",)"
        R"("activeVariantId":"day","values":[{"path":"a","value":{"kind":"int64","value":-1}},)"
        R"({"path":"b","value":{"kind":"unset"}}],"userOverriddenPaths":["b","a"]})");
}

TEST(ConfigVariant, WritesModifiedAtNsAsAnExactInteger) {
    // This is 2^64 - 1, the largest value of the type; it does not fit a signed 64-bit integer.
    const TessnetConfigVariant variant{"day", "Day", "7", 18446744073709551615u, true, false};
    expect_written(
        variant, R"({"id":"day","title":"Day","revision":"7","modifiedAtNs":18446744073709551615,)"
                 R"("active":true,"mutableVariant":false})");
    const auto value = vantor::record::to_value(variant);
    // The value form must hold an unsigned number too, as a double could not keep all the digits.
    ASSERT_TRUE(value.at("modifiedAtNs").is_number_unsigned());
    EXPECT_EQ(value.at("modifiedAtNs").get<std::uint64_t>(), 18446744073709551615u);
    // One above the largest double-exact integer stays exact.
    expect_written(TessnetConfigVariant{"n", "", "", 9007199254740993u, false, true},
                   R"({"id":"n","title":"","revision":"","modifiedAtNs":9007199254740993,)"
                   R"("active":false,"mutableVariant":true})");
}

TEST(ConfigVariantDirectory, WritesItsVariantsInOrder) {
    // "b" stands before "a" and has the smaller timestamp, so sorting by id would show up as a
    // changed text.
    const TessnetConfigVariantDirectory directory{
        "net", "b", {{"b", "B", "1", 0, true, true}, {"a", "A", "2", 5, false, false}}};
    expect_written(
        directory,
        R"({"resourceId":"net","activeVariantId":"b","variants":[)"
        R"({"id":"b","title":"B","revision":"1","modifiedAtNs":0,"active":true,"mutableVariant":true},)"
        R"({"id":"a","title":"A","revision":"2","modifiedAtNs":5,"active":false,"mutableVariant":false}]})");
    // Empty texts and an empty list are written out; no key is dropped.
    expect_written(TessnetConfigVariantDirectory{},
                   R"({"resourceId":"","activeVariantId":"","variants":[]})");
}

TEST(ConfigEffectsAndErrors, WriteEveryKeyInOrder) {
    expect_written(TessnetConfigEffects{"componentRestart", {"camera", "link"}, true},
                   R"({"requirement":"componentRestart","affectedComponents":["camera","link"],)"
                   R"("reconnectExpected":true})");
    expect_written(TessnetConfigFieldError{"net.port", "invalid_value", "out of range"},
                   R"({"path":"net.port","code":"invalid_value","message":"out of range"})");
    // Where a snapshot has no effects it writes null.
    expect_written(std::optional<TessnetConfigEffects>{}, "null");
}

// The map orders by byte, so "Cam" comes before "net" although it is inserted second: "C" is 0x43
// and "n" is 0x6E. A resource without fields keeps its key with an empty array.
TEST(ConfigurationFields, WriteResourcesInAscendingOrderAndEmptyAsAnObject) {
    using Fields = std::map<std::string, std::vector<TessnetConfigFieldSchema>>;
    expect_written(Fields{}, "{}");
    // Only three members are set, so the rest shows the defaults. The absent minimum and maximum
    // are written as null, but an absent default value leaves out its key altogether.
    TessnetConfigFieldSchema flag;
    flag.path = "on";
    flag.value_type = TessnetConfigValueType::bool_;
    flag.update_policy = TessnetConfigUpdatePolicy::hot_reload;
    expect_written(Fields{{"net", {}}, {"Cam", {flag}}},
                   R"({"Cam":[{"path":"on","groupPath":"","title":"","description":"",)"
                   R"("valueType":"bool","required":false,"readOnly":false,"sensitive":false,)"
                   R"("minimum":null,"maximum":null,"validationPattern":"","choices":[],)"
                   R"("updatePolicy":"hotReload","unit":"","advanced":false}],"net":[]})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::configuration
