/*
 * Describes the console's preferences in two shapes: a complete record that carries the defaults,
 * and a raw one in which a field may be missing. Text from the file or a save command is read into
 * the raw shape, sanitize_settings turns that into a complete record, and to_raw leads back so
 * that a complete record can be checked again. The member types already limit what can be read,
 * while sets and ranges are applied by sanitize_settings, so a complete record filled by hand may
 * still hold values outside them.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantor::app_shell {

// Changing this name would leave existing files unread, and a missing file loads as plain defaults
// without an error.
inline constexpr const char* kSettingsFileName = "app-shell-settings.json";
// Serves both as the default and as the replacement for a stored port of 0.
inline constexpr std::uint16_t kDefaultGatewayPort = 5175;

using LabelMap = std::map<std::string, std::string>;

// Visibility switches of the console's 3-D scene.
struct SceneLayerSettings {
  // These initialisers also fill in keys missing from a given object: an empty "sceneLayers" loads
  // as this default record.
  bool reference_base = true;
  bool vehicle_fleet = true;
  bool visual_markers = true;
  bool visual_point_cloud = true;
  bool path_target = true;
  bool flight_trail = false;
  // Being defaulted, the comparison takes in new members by itself.
  friend bool operator==(const SceneLayerSettings&, const SceneLayerSettings&) = default;
};

// Translucency strength per panel region, in percent.
struct GlassStrengthSettings {
  // The order matters, as sanitize_settings fills this record by position; it also caps each
  // strength at 100.
  std::uint8_t scene_settings = 60;
  std::uint8_t status_overview = 60;
  std::uint8_t point_cloud = 60;
  std::uint8_t viewport_tools = 60;
  friend bool operator==(const GlassStrengthSettings&, const GlassStrengthSettings&) = default;
};

std::string default_glass_mode();
std::string default_speed_unit();
std::string default_bandwidth_unit();

// The console's preferences as stored in "app-shell-settings.json"; declaration order is
// the key order of the file and of every answer.
struct AppShellSettings {
  // This value is accepted only by being the default, since the list in sanitize_settings names
  // just "en-US" and "uk-UA". With another default, a stored "zh-CN" would be replaced unless the
  // list gained it.
  std::string locale = "zh-CN";
  std::string theme_mode = "auto";
  std::uint16_t ui_scale_percent = 100;
  bool console_expanded = false;
  bool terminal_enabled = false;
  bool onboard_health_chart_enabled = false;
  std::string bandwidth_unit = default_bandwidth_unit();
  bool media_library_expanded = true;
  bool status_rail_visible = true;
  bool status_rail_collapsible = true;
  bool notification_overlay_enabled = true;
  // After sanitising, each of the three times is -1, 0 or 2000 to 15000 milliseconds.
  std::int32_t notification_success_dismiss_ms = 6000;
  std::int32_t notification_warning_dismiss_ms = 8000;
  std::int32_t notification_error_dismiss_ms = 0;
  std::uint32_t console_log_limit = 2000;
  bool pose_hud_visible = true;
  bool view_cube_visible = false;
  bool lidar_info_card_visible = true;
  bool follow_camera_on_select = false;
  bool auto_expand_console_on_error = true;
  bool console_show_milliseconds = false;
  std::string speed_unit = default_speed_unit();
  std::uint8_t pose_fraction_digits = 2;
  SceneLayerSettings scene_layers;
  // Counted in single points, from 1,000,000 to 50,000,000, whereas the two range ends below are
  // in millions. The target is not compared with that range.
  std::uint32_t point_cloud_target_points = 3'000'000;
  std::uint32_t point_cloud_range_min_millions = 1;
  std::uint32_t point_cloud_range_max_millions = 5;
  std::uint16_t marker_text_scale_percent = 100;
  std::int32_t marker_text_vertical_offset_cm = 0;
  std::string glass_mode = default_glass_mode();
  std::uint8_t glass_strength = 60;
  GlassStrengthSettings glass_strengths;
  std::string last_settings_section = "Preferences";
  // This switch and the port are the two values a save compares with the gateway's status; a
  // difference in either leads to a restart.
  bool gateway_allow_lan = false;
  std::uint16_t gateway_port = kDefaultGatewayPort;
  // The map keeps labels sorted by key, so the order in which they were added does not show in the
  // file.
  LabelMap endpoint_labels;
  LabelMap entity_labels;
  // Free-form JSON whose objects keep their key order. It holds no null after sanitising: absence
  // is the empty optional.
  std::optional<nlohmann::ordered_json> demo_display;

  friend bool operator==(const AppShellSettings&, const AppShellSettings&) = default;
};

// The same keys, each optional: what the file and the save command's argument read into.
struct RawAppShellSettings {
  std::optional<std::string> locale;
  std::optional<std::string> theme_mode;
  // The width of the type is a first limit: 70000 does not fit, and the whole file then counts as
  // damaged, whereas 82 fits and merely falls back to 100.
  std::optional<std::uint16_t> ui_scale_percent;
  std::optional<bool> console_expanded;
  std::optional<bool> terminal_enabled;
  std::optional<bool> onboard_health_chart_enabled;
  std::optional<std::string> bandwidth_unit;
  std::optional<bool> media_library_expanded;
  std::optional<bool> status_rail_visible;
  std::optional<bool> status_rail_collapsible;
  std::optional<bool> notification_overlay_enabled;
  std::optional<std::int32_t> notification_success_dismiss_ms;
  std::optional<std::int32_t> notification_warning_dismiss_ms;
  std::optional<std::int32_t> notification_error_dismiss_ms;
  std::optional<std::uint32_t> console_log_limit;
  std::optional<bool> pose_hud_visible;
  std::optional<bool> view_cube_visible;
  std::optional<bool> lidar_info_card_visible;
  std::optional<bool> follow_camera_on_select;
  std::optional<bool> auto_expand_console_on_error;
  std::optional<bool> console_show_milliseconds;
  std::optional<std::string> speed_unit;
  std::optional<std::uint8_t> pose_fraction_digits;
  // The record is optional as a whole, but its switches are not: a missing switch takes its
  // default, while a null in its place makes the file unreadable.
  std::optional<SceneLayerSettings> scene_layers;
  std::optional<std::uint32_t> point_cloud_target_points;
  std::optional<std::uint32_t> point_cloud_range_min_millions;
  std::optional<std::uint32_t> point_cloud_range_max_millions;
  std::optional<std::uint16_t> marker_text_scale_percent;
  std::optional<std::int32_t> marker_text_vertical_offset_cm;
  std::optional<std::string> glass_mode;
  std::optional<std::uint8_t> glass_strength;
  std::optional<GlassStrengthSettings> glass_strengths;
  std::optional<std::string> last_settings_section;
  std::optional<bool> gateway_allow_lan;
  std::optional<std::uint16_t> gateway_port;
  std::optional<LabelMap> endpoint_labels;
  std::optional<LabelMap> entity_labels;
  std::optional<nlohmann::ordered_json> demo_display;
};

// A raw record with every field of `settings` given.
RawAppShellSettings to_raw(const AppShellSettings& settings);

// A complete record whose every value lies in its allowed set or range; missing fields
// take their defaults. Sanitising a sanitised record changes nothing.
AppShellSettings sanitize_settings(const RawAppShellSettings& raw);

// `folder` joined with "app-shell-settings.json".
std::filesystem::path settings_path_from_dir(const std::filesystem::path& folder);

}  // namespace vantor::app_shell
