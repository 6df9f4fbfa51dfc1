/*
 * Checks that configuration texts meant for the log hide sensitive values. SensitiveFields is
 * built from field schemas and decides by path; log_text and masked then apply that decision to a
 * patch request or a snapshot, while masked on a schema goes by its own sensitive flag. A path no
 * schema describes counts as sensitive, so missing knowledge hides a value instead of showing it.
 */
#include "tessnet_monitor/model/types/configuration/masking.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessnet_monitor::model::types::configuration {
namespace {

TessnetConfigFieldSchema schema(std::string path, bool sensitive) {
    TessnetConfigFieldSchema out;
    out.path = std::move(path);
    out.sensitive = sensitive;
    return out;
}

const std::vector<TessnetConfigFieldSchema> wifi_schemas = {
    schema("wifi.ssid", false), schema("wifi.psk", true), schema("wifi.pin", true)};

TEST(SensitiveFields, MaskSensitiveAndUndescribedPaths) {
    const SensitiveFields fields(wifi_schemas);
    // Only a path described as not sensitive stays open. With no schemas at all, as in the
    // default-constructed case below, even wifi.ssid is masked.
    EXPECT_FALSE(fields.masks("wifi.ssid"));
    EXPECT_TRUE(fields.masks("wifi.psk"));
    EXPECT_TRUE(fields.masks("wifi.unknown"));
    EXPECT_TRUE(SensitiveFields().masks("wifi.ssid"));
    // A path described twice is sensitive when either description says so.
    EXPECT_TRUE(
        SensitiveFields({schema("k", false), schema("k", true), schema("k", false)}).masks("k"));

    const std::map<std::string, std::vector<TessnetConfigFieldSchema>> by_resource = {
        {"wifi", wifi_schemas}};
    EXPECT_FALSE(SensitiveFields::of_resource(by_resource, "wifi").masks("wifi.ssid"));
    // The map has no "net" entry, so no path is described and the same wifi.ssid that was open
    // under "wifi" is masked.
    EXPECT_TRUE(SensitiveFields::of_resource(by_resource, "net").masks("wifi.ssid"));
}

TEST(Masking, LogTextsCarryNoSecret) {
    const SensitiveFields fields(wifi_schemas);
    // The five updates cover an open text, a sensitive text, a sensitive number, a sensitive unset
    // and an undescribed list.
    const TessnetConfigPatchRequest patch{
        "c1",
        "wifi",
        "",
        "4",
        {{"wifi.ssid", TessnetConfigValue{std::string("field-net")}},
         {"wifi.psk", TessnetConfigValue{std::string("hunter2")}},
         {"wifi.pin", TessnetConfigValue{std::int64_t{4711}}},
         {"wifi.psk", TessnetConfigValue{std::monostate{}}},
         {"wifi.other", TessnetConfigValue{std::vector<std::string>{"x"}}}},
        false};
    const std::string text = log_text(patch, fields);
    // A masked value takes kind "string" whatever it was, so the integer pin and the list do not
    // reveal their type. The unset psk stays "unset": it has no content to hide, and the log still
    // shows that the field is being reset.
    EXPECT_EQ(
        text,
        R"({"connectionId":"c1","resourceId":"wifi","variantId":"","expectedRevision":"4","updates":[)"
        R"({"path":"wifi.ssid","value":{"kind":"string","value":"field-net"}},)"
        R"({"path":"wifi.psk","value":{"kind":"string","value":"[REDACTED]"}},)"
        R"({"path":"wifi.pin","value":{"kind":"string","value":"[REDACTED]"}},)"
        R"({"path":"wifi.psk","value":{"kind":"unset"}},)"
        R"({"path":"wifi.other","value":{"kind":"string","value":"[REDACTED]"}}],"validateOnly":false})");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("4711"), std::string::npos);
    // The request itself is left as it was: it still goes to the vehicle.
    EXPECT_EQ(std::get<std::string>(patch.updates[1].value.value), "hunter2");

    const TessnetConfigSnapshot snapshot{"wifi", "4", "4", "", "", patch.updates, {"wifi.psk"}};
    const std::string snapshot_text = log_text(snapshot, fields);
    EXPECT_EQ(snapshot_text.find("hunter2"), std::string::npos);
    EXPECT_NE(snapshot_text.find(R"("userOverriddenPaths":["wifi.psk"])"), std::string::npos);
    // Snapshot values and patch updates go through the same masking, so equal input gives equal
    // output.
    EXPECT_EQ(masked(snapshot, fields).values, masked(patch, fields).updates);
}

TEST(Masking, HidesTheDefaultAndChoicesOfASensitiveSchemaOnly) {
    TessnetConfigFieldSchema secret = schema("wifi.psk", true);
    secret.default_value = TessnetConfigValue{std::string("factory-key")};
    secret.choices = {{TessnetConfigValue{std::string("alpha")}, "Alpha"}};
    const TessnetConfigFieldSchema hidden = masked(secret);
    // Default and choice values are replaced, but the choice count and the label "Alpha" stay
    // readable.
    EXPECT_EQ(hidden.default_value, (TessnetConfigValue{std::string("[REDACTED]")}));
    ASSERT_EQ(hidden.choices.size(), 1u);
    EXPECT_EQ(hidden.choices[0].value, (TessnetConfigValue{std::string("[REDACTED]")}));
    EXPECT_EQ(hidden.choices[0].label, "Alpha");

    TessnetConfigFieldSchema open = secret;
    // With the flag off, the same default and choices come back unchanged.
    open.sensitive = false;
    EXPECT_EQ(masked(open), open);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::configuration
