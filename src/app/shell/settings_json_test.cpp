/*
 * Checks how the settings travel to and from JSON: the object to_json builds, a trip through the
 * file's text and back, and the save command's argument. Reading yields the raw, all-optional
 * form, so the round trip goes through sanitize_settings before it can be compared with the
 * settings that were written.
 */
#include "app/shell/settings_json.hpp"

#include <gtest/gtest.h>

namespace vantor::app_shell {
namespace {

using Json = nlohmann::ordered_json;

// The indexes count from 0 in the shared key list, so a key added or moved ahead of gatewayPort
// breaks them. Labels given as z, a come out as a, z: by key, not by insertion.
TEST(SettingsJson, AnswersCarryThe38KeysInDeclarationOrder) {
  AppShellSettings settings;
  settings.entity_labels = {{"z", "last"}, {"a", "first"}};
  const Json value = to_json(settings);
  ASSERT_EQ(value.size(), 38u);
  std::vector<std::string> keys;
  for (const auto& [key, element] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "locale");
  EXPECT_EQ(keys[23], "sceneLayers");
  EXPECT_EQ(keys[34], "gatewayPort");
  EXPECT_EQ(keys.back(), "demoDisplay");
  EXPECT_TRUE(value["demoDisplay"].is_null());
  EXPECT_EQ(value["entityLabels"].dump(), R"({"a":"first","z":"last"})");
  EXPECT_EQ(value["glassStrengths"].dump(),
            R"({"sceneSettings":60,"statusOverview":60,"pointCloud":60,"viewportTools":60})");
  EXPECT_EQ(value["sceneLayers"].dump(),
            R"({"referenceBase":true,"vehicleFleet":true,"visualMarkers":true,"visualPointCloud":true,)"
            R"("pathTarget":true,"flightTrail":false})");
}

TEST(SettingsJson, DemoDisplayTravelsWhole) {
  AppShellSettings settings;
  settings.demo_display = Json{{"steps", {1, 2, 3}}, {"note", "x"}};
  const auto read = read_settings_text(settings_file_text(settings));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(sanitize_settings(*read), settings);
}

TEST(SettingsJson, SaveArgumentReadsThroughTheEngine) {
  const auto read = read_settings_argument(
      Json{{"settings", {{"gatewayPort", 6000}, {"demoDisplay", {{"a", 1}}}, {"sceneLayers", {{"flightTrail", true}}}}}});
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.value().gateway_port, 6000);
  EXPECT_EQ(read.value().demo_display, (Json{{"a", 1}}));
  EXPECT_TRUE(read.value().scene_layers->flight_trail);
  // Only flightTrail was given, so referenceBase shows the nested record filling in its own
  // default.
  EXPECT_TRUE(read.value().scene_layers->reference_base);

  // Refused in turn: no "settings" at all, a fraction for a whole number, a port too large for its
  // field, and a number where text belongs.
  for (const Json& bad : {Json::object(), Json{{"settings", {{"uiScalePercent", 100.5}}}},
                          Json{{"settings", {{"gatewayPort", 70000}}}}, Json{{"settings", {{"locale", 3}}}}}) {
    const auto refused = read_settings_argument(bad);
    ASSERT_FALSE(refused.ok()) << bad.dump();
    EXPECT_TRUE(refused.error().text.starts_with("invalid args `settings` for command `save_app_settings`"))
        << refused.error().text;
  }
}

}  // namespace
}  // namespace vantor::app_shell
