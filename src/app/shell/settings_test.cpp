/*
 * Pins down the rules by which sanitize_settings turns a raw record, where any field may be
 * absent, into complete settings. Each test starts from an empty raw record, sets the fields under
 * test and reads the result, so whatever was not set shows its default. Bad input is never
 * reported as an error: depending on the field it is replaced by the default or pulled to the
 * nearest limit, and the tests record which of the two applies.
 */
#include "app/shell/settings.hpp"

#include <gtest/gtest.h>

namespace vantor::app_shell {
namespace {

// The second check sends the defaults through their raw form and back. It fails if a default is
// changed to a value its own rule would reject, which would make untouched settings change on the
// next load.
TEST(SanitizeSettings, EmptyInputGivesTheDefaultsAndDefaultsAreStable) {
  const AppShellSettings defaults;
  EXPECT_EQ(sanitize_settings(RawAppShellSettings{}), defaults);
  EXPECT_EQ(sanitize_settings(to_raw(defaults)), defaults);
  EXPECT_EQ(default_glass_mode(), "unified");
  EXPECT_EQ(default_speed_unit(), "mps");
  EXPECT_EQ(default_bandwidth_unit(), "mbps");
  EXPECT_EQ(settings_path_from_dir("/cfg"), std::filesystem::path("/cfg/app-shell-settings.json"));
}

// Matching is exact in case and blanks, with no trimming and no closest match: "EN-us" and "
// en-US" both give "zh-CN". Case matters most for the bandwidth unit, where "MBps" is a value of
// its own while "Mbps" is unknown and falls back to "mbps".
TEST(SanitizeSettings, AllowedTextsPassExactlyOthersFallBack) {
  struct Case {
    // Pointers to members let one table cover several fields: field picks the raw input to set,
    // out the sanitized text to compare.
    std::optional<std::string> RawAppShellSettings::*field;
    std::string AppShellSettings::*out;
    const char* given;
    const char* expected;
  };
  using R = RawAppShellSettings;
  using S = AppShellSettings;
  for (const Case& c : {Case{&R::locale, &S::locale, "zh-CN", "zh-CN"}, Case{&R::locale, &S::locale, "en-US", "en-US"},
                        Case{&R::locale, &S::locale, "uk-UA", "uk-UA"}, Case{&R::locale, &S::locale, "EN-us", "zh-CN"},
                        Case{&R::locale, &S::locale, " en-US", "zh-CN"}, Case{&R::locale, &S::locale, "fr-FR", "zh-CN"},
                        Case{&R::theme_mode, &S::theme_mode, "Dark", "auto"},
                        Case{&R::theme_mode, &S::theme_mode, "light", "light"},
                        Case{&R::bandwidth_unit, &S::bandwidth_unit, "MBps", "MBps"},
                        Case{&R::bandwidth_unit, &S::bandwidth_unit, "Mbps", "mbps"},
                        Case{&R::speed_unit, &S::speed_unit, "m/s", "mps"},
                        Case{&R::speed_unit, &S::speed_unit, "kmh", "kmh"},
                        Case{&R::glass_mode, &S::glass_mode, "separate", "separate"},
                        Case{&R::glass_mode, &S::glass_mode, "Separate", "unified"},
                        Case{&R::last_settings_section, &S::last_settings_section, "Appearance", "Preferences"},
                        Case{&R::last_settings_section, &S::last_settings_section, "Simulation", "Preferences"},
                        Case{&R::last_settings_section, &S::last_settings_section, "Language & Region", "Preferences"},
                        Case{&R::last_settings_section, &S::last_settings_section, "Console & Logs", "Console & Logs"},
                        Case{&R::last_settings_section, &S::last_settings_section, "console & logs", "Preferences"},
                        Case{&R::last_settings_section, &S::last_settings_section, "About", "About"}}) {
    RawAppShellSettings raw;
    raw.*c.field = c.given;
    EXPECT_EQ(sanitize_settings(raw).*c.out, c.expected) << c.given;
  }
}

TEST(SanitizeSettings, NumbersFollowTheirRules) {
  // Applies one change to an empty raw record and returns the sanitized result, so each line below
  // tests a single field by itself.
  auto with = [](auto apply) {
    RawAppShellSettings raw;
    apply(raw);
    return sanitize_settings(raw);
  };
  // These two fields fall back instead of clamping: 4 digits give the default 2, not the nearest
  // accepted 3.
  EXPECT_EQ(with([](auto& r) { r.ui_scale_percent = 82; }).ui_scale_percent, 100);
  EXPECT_EQ(with([](auto& r) { r.ui_scale_percent = 125; }).ui_scale_percent, 125);
  EXPECT_EQ(with([](auto& r) { r.pose_fraction_digits = 0; }).pose_fraction_digits, 2);
  EXPECT_EQ(with([](auto& r) { r.pose_fraction_digits = 4; }).pose_fraction_digits, 2);
  EXPECT_EQ(with([](auto& r) { r.pose_fraction_digits = 3; }).pose_fraction_digits, 3);

  // Positive times are clamped to 2000..15000, so 1 becomes 2000 and 15001 becomes 15000. 0 and -1
  // pass unchanged, and a lower number such as -2 gives the default 6000.
  for (const auto& c : std::initializer_list<std::pair<int, int>>{
           {1, 2000}, {1999, 2000}, {2000, 2000}, {15001, 15000}, {-1, -1}, {0, 0}, {-2, 6000}, {9000, 9000}}) {
    EXPECT_EQ(with([&](auto& r) { r.notification_success_dismiss_ms = c.first; }).notification_success_dismiss_ms,
              c.second)
        << c.first;
  }
  // The same -5 ends differently by field, since each falls back to its own default: 0 for errors,
  // 8000 for warnings.
  EXPECT_EQ(with([](auto& r) { r.notification_error_dismiss_ms = -5; }).notification_error_dismiss_ms, 0);
  EXPECT_EQ(with([](auto& r) { r.notification_warning_dismiss_ms = -5; }).notification_warning_dismiss_ms, 8000);

  // From here to the glass strength, values are pulled to the nearest limit: 999999 points become
  // 1000000, and an offset of -800 becomes -500.
  EXPECT_EQ(with([](auto& r) { r.console_log_limit = 0; }).console_log_limit, 1000u);
  EXPECT_EQ(with([](auto& r) { r.console_log_limit = 4294967295u; }).console_log_limit, 10000u);
  EXPECT_EQ(with([](auto& r) { r.point_cloud_target_points = 999999; }).point_cloud_target_points, 1000000u);
  EXPECT_EQ(with([](auto& r) { r.point_cloud_target_points = 60000000; }).point_cloud_target_points, 50000000u);
  EXPECT_EQ(with([](auto& r) { r.marker_text_scale_percent = 20; }).marker_text_scale_percent, 50);
  EXPECT_EQ(with([](auto& r) { r.marker_text_vertical_offset_cm = -800; }).marker_text_vertical_offset_cm, -500);
  EXPECT_EQ(with([](auto& r) { r.marker_text_vertical_offset_cm = 900; }).marker_text_vertical_offset_cm, 500);
  EXPECT_EQ(with([](auto& r) { r.glass_strength = 255; }).glass_strength, 100);
  // Port 0 is replaced by the default, while a low port such as 80 is kept.
  EXPECT_EQ(with([](auto& r) { r.gateway_port = 0; }).gateway_port, 5175);
  EXPECT_EQ(with([](auto& r) { r.gateway_port = 80; }).gateway_port, 80);
}

// The two ends are judged together: both must be present, the minimum at least 1, the maximum at
// most 50, and the minimum strictly below the maximum. One failure discards both, so 10 and 51
// give 1 and 5, not 10 and 50.
TEST(SanitizeSettings, RangePairPassesOnlyWhole) {
  struct Case {
    std::optional<std::uint32_t> min, max;
    std::uint32_t expected_min, expected_max;
  };
  for (const Case& c : {Case{2, 50, 2, 50}, Case{5, 5, 1, 5}, Case{0, 10, 1, 5}, Case{10, 51, 1, 5},
                        Case{3, std::nullopt, 1, 5}, Case{std::nullopt, 9, 1, 5}, Case{1, 2, 1, 2}}) {
    RawAppShellSettings raw;
    raw.point_cloud_range_min_millions = c.min;
    raw.point_cloud_range_max_millions = c.max;
    const auto s = sanitize_settings(raw);
    EXPECT_EQ(s.point_cloud_range_min_millions, c.expected_min);
    EXPECT_EQ(s.point_cloud_range_max_millions, c.expected_max);
  }
}

TEST(SanitizeSettings, NestedRecordsMapsAndValuesAreTakenOver) {
  RawAppShellSettings raw;
  // Only the 150 exceeds the limit; it becomes 100 and its neighbours stay as they are.
  raw.glass_strengths = GlassStrengthSettings{150, 60, 60, 60};
  SceneLayerSettings layers;
  layers.flight_trail = true;
  raw.scene_layers = layers;
  // Labels are taken over as given: an empty one is not dropped and outer blanks are not trimmed.
  raw.entity_labels = LabelMap{{"uav-1", ""}, {"uav-2", " Scout "}};
  raw.demo_display = nlohmann::ordered_json{{"mode", "tour"}};
  const auto s = sanitize_settings(raw);
  EXPECT_EQ(s.glass_strengths, (GlassStrengthSettings{100, 60, 60, 60}));
  EXPECT_TRUE(s.scene_layers.flight_trail);
  EXPECT_EQ(s.entity_labels, (LabelMap{{"uav-1", ""}, {"uav-2", " Scout "}}));
  EXPECT_TRUE(s.endpoint_labels.empty());
  EXPECT_EQ(s.demo_display, (nlohmann::ordered_json{{"mode", "tour"}}));

  // This optional is set but holds a JSON null, which is not the same as an empty optional.
  // Sanitizing folds both into "absent".
  raw.demo_display = nlohmann::ordered_json(nullptr);
  EXPECT_FALSE(sanitize_settings(raw).demo_display.has_value());
}

}  // namespace
}  // namespace vantor::app_shell
