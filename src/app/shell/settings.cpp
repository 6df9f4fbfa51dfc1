/*
 * Turns a record of optional preferences into a complete one and back again. sanitize_settings
 * judges the fields through the small helpers above it and takes its fallbacks from a
 * default-constructed AppShellSettings, so the defaults live in the struct alone. to_raw goes the
 * other way, which lets an already complete record pass through the same checks before it is
 * written. A new preference needs a line in both functions, or it falls back to its default on a
 * save. Nothing here touches the disk or keeps state between calls.
 */
#include "app/shell/settings.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantor::app_shell {
namespace {

// Membership is exact and nothing is rounded: a scale of 82 is not in the list, so the caller
// takes its default of 100, not 80 or 85.
template <class T, std::size_t N>
bool one_of(const T& value, const std::array<T, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The comparison respects case, which "mbps" and "MBps" depend on. The fallback is returned
// without being looked up in the list, so a default may be left out of it: a given "zh-CN" or
// "unified" matches nothing and still comes out unchanged because it is the fallback.
std::string allowed_text(const std::optional<std::string>& given, std::initializer_list<std::string_view> allowed,
                         std::string fallback) {
  if (!given) return fallback;
  for (std::string_view text : allowed) {
    if (*given == text) return *given;
  }
  return fallback;
}

// Unlike the lookups in a fixed set, a value outside the range moves to the nearest end: a log
// limit of 50 becomes 1000, while a missing one becomes 2000. Callers name T themselves, since the
// plain int bounds would otherwise conflict with the type deduced from the optional. low must not
// exceed high, as std::clamp requires.
template <class T>
T clamp_given(const std::optional<T>& given, T fallback, T low, T high) {
  return given ? std::clamp(*given, low, high) : fallback;
}

// Two special values pass before the range applies: -1 and 0 are kept as they are. Lower numbers
// give the fallback, and positive ones are held to 2000 to 15000, so 1 becomes 2000, 20000 becomes
// 15000, and -5 for the success notice becomes 6000.
std::int32_t dismiss_ms(const std::optional<std::int32_t>& given, std::int32_t fallback) {
  if (!given) return fallback;
  const std::int32_t v = *given;
  if (v == -1 || v == 0) return v;
  if (v <= -2) return fallback;
  return std::clamp<std::int32_t>(v, 2000, 15000);
}

// The type rules out negative numbers, so an upper bound is enough: 150 becomes 100.
std::uint8_t strength(std::uint8_t value) { return std::min<std::uint8_t>(value, 100); }

std::string settings_section(const std::optional<std::string>& given) {
  static constexpr std::array<std::string_view, 5> kPassing = {"About", "Workspace", "Preferences", "Notifications",
                                                               "Console & Logs"};
  if (given && std::find(kPassing.begin(), kPassing.end(), *given) != kPassing.end()) return *given;
  // Sections merged into "Preferences", and every unknown text, open "Preferences".
  return "Preferences";
}

}  // namespace

// These three texts reach sanitize_settings as fallbacks through the member initialisers of
// AppShellSettings, so changing one also changes what an unknown stored value turns into.
std::string default_glass_mode() { return "unified"; }
std::string default_speed_unit() { return "mps"; }
std::string default_bandwidth_unit() { return "mbps"; }

// Fields are judged one by one, so a bad value costs its own field and leaves the others alone;
// the two ends of the point cloud range are the exception and stand or fall together.
AppShellSettings sanitize_settings(const RawAppShellSettings& raw) {
  const AppShellSettings d;
  AppShellSettings s;
  s.locale = allowed_text(raw.locale, {"en-US", "uk-UA"}, d.locale);
  s.theme_mode = allowed_text(raw.theme_mode, {"light", "dark", "auto"}, d.theme_mode);
  static constexpr std::array<std::uint16_t, 10> kScales = {80, 85, 90, 95, 100, 105, 110, 115, 120, 125};
  s.ui_scale_percent = raw.ui_scale_percent && one_of(*raw.ui_scale_percent, kScales) ? *raw.ui_scale_percent
                                                                                        : d.ui_scale_percent;
  s.console_expanded = raw.console_expanded.value_or(d.console_expanded);
  s.terminal_enabled = raw.terminal_enabled.value_or(d.terminal_enabled);
  s.onboard_health_chart_enabled = raw.onboard_health_chart_enabled.value_or(d.onboard_health_chart_enabled);
  s.bandwidth_unit = allowed_text(raw.bandwidth_unit, {"mbps", "MBps"}, d.bandwidth_unit);
  s.media_library_expanded = raw.media_library_expanded.value_or(d.media_library_expanded);
  s.status_rail_visible = raw.status_rail_visible.value_or(d.status_rail_visible);
  s.status_rail_collapsible = raw.status_rail_collapsible.value_or(d.status_rail_collapsible);
  s.notification_overlay_enabled = raw.notification_overlay_enabled.value_or(d.notification_overlay_enabled);
  // Each notice has its own fallback: 6000 for success, 8000 for warnings and 0 for errors, so -5
  // as the error time becomes 0.
  s.notification_success_dismiss_ms = dismiss_ms(raw.notification_success_dismiss_ms, d.notification_success_dismiss_ms);
  s.notification_warning_dismiss_ms = dismiss_ms(raw.notification_warning_dismiss_ms, d.notification_warning_dismiss_ms);
  s.notification_error_dismiss_ms = dismiss_ms(raw.notification_error_dismiss_ms, d.notification_error_dismiss_ms);
  s.console_log_limit = clamp_given<std::uint32_t>(raw.console_log_limit, d.console_log_limit, 1000, 10000);
  s.pose_hud_visible = raw.pose_hud_visible.value_or(d.pose_hud_visible);
  s.view_cube_visible = raw.view_cube_visible.value_or(d.view_cube_visible);
  s.lidar_info_card_visible = raw.lidar_info_card_visible.value_or(d.lidar_info_card_visible);
  s.follow_camera_on_select = raw.follow_camera_on_select.value_or(d.follow_camera_on_select);
  s.auto_expand_console_on_error = raw.auto_expand_console_on_error.value_or(d.auto_expand_console_on_error);
  s.console_show_milliseconds = raw.console_show_milliseconds.value_or(d.console_show_milliseconds);
  s.speed_unit = allowed_text(raw.speed_unit, {"mps", "kmh"}, d.speed_unit);
  static constexpr std::array<std::uint8_t, 3> kDigits = {1, 2, 3};
  s.pose_fraction_digits = raw.pose_fraction_digits && one_of(*raw.pose_fraction_digits, kDigits)
                               ? *raw.pose_fraction_digits
                               : d.pose_fraction_digits;
  // Taken whole, because its members are plain switches with no range to check.
  s.scene_layers = raw.scene_layers.value_or(d.scene_layers);
  s.point_cloud_target_points =
      clamp_given<std::uint32_t>(raw.point_cloud_target_points, d.point_cloud_target_points, 1'000'000, 50'000'000);
  // Both ends must lie in 1 to 50 with the lower strictly below the upper. A pair of 5 and 5, or a
  // lone minimum of 3, leaves s with the 1 and 5 it was constructed with, which is why there is no
  // else branch.
  const auto& min = raw.point_cloud_range_min_millions;
  const auto& max = raw.point_cloud_range_max_millions;
  // One bad or missing end resets both.
  if (min && max && *min >= 1 && *min <= 50 && *max >= 1 && *max <= 50 && *min < *max) {
    s.point_cloud_range_min_millions = *min;
    s.point_cloud_range_max_millions = *max;
  }
  s.marker_text_scale_percent =
      clamp_given<std::uint16_t>(raw.marker_text_scale_percent, d.marker_text_scale_percent, 50, 200);
  s.marker_text_vertical_offset_cm =
      clamp_given<std::int32_t>(raw.marker_text_vertical_offset_cm, d.marker_text_vertical_offset_cm, -500, 500);
  s.glass_mode = allowed_text(raw.glass_mode, {"separate"}, d.glass_mode);
  s.glass_strength = raw.glass_strength ? strength(*raw.glass_strength) : d.glass_strength;
  if (raw.glass_strengths) {
    const GlassStrengthSettings& g = *raw.glass_strengths;
    // The values are assigned by position, so their order must follow the declarations in
    // GlassStrengthSettings; as all share one type, a swap would still compile.
    s.glass_strengths = {strength(g.scene_settings), strength(g.status_overview), strength(g.point_cloud),
                         strength(g.viewport_tools)};
  }
  s.last_settings_section = settings_section(raw.last_settings_section);
  s.gateway_allow_lan = raw.gateway_allow_lan.value_or(d.gateway_allow_lan);
  // Binding to port 0 asks the system for some free port, so 0 counts as not given and becomes
  // 5175. The 16-bit type already limits the upper end.
  s.gateway_port = raw.gateway_port && *raw.gateway_port != 0 ? *raw.gateway_port : kDefaultGatewayPort;
  s.endpoint_labels = raw.endpoint_labels.value_or(LabelMap{});
  s.entity_labels = raw.entity_labels.value_or(LabelMap{});
  // A JSON null is stored as absent, so a null and a missing key give equal records; other JSON
  // passes through unjudged.
  if (raw.demo_display && !raw.demo_display->is_null()) s.demo_display = raw.demo_display;
  return s;
}

// A field left out here would stay empty, and a save, which runs sanitize_settings on this result,
// would silently write its default over the user's value.
RawAppShellSettings to_raw(const AppShellSettings& s) {
  RawAppShellSettings r;
  r.locale = s.locale;
  r.theme_mode = s.theme_mode;
  r.ui_scale_percent = s.ui_scale_percent;
  r.console_expanded = s.console_expanded;
  r.terminal_enabled = s.terminal_enabled;
  r.onboard_health_chart_enabled = s.onboard_health_chart_enabled;
  r.bandwidth_unit = s.bandwidth_unit;
  r.media_library_expanded = s.media_library_expanded;
  r.status_rail_visible = s.status_rail_visible;
  r.status_rail_collapsible = s.status_rail_collapsible;
  r.notification_overlay_enabled = s.notification_overlay_enabled;
  r.notification_success_dismiss_ms = s.notification_success_dismiss_ms;
  r.notification_warning_dismiss_ms = s.notification_warning_dismiss_ms;
  r.notification_error_dismiss_ms = s.notification_error_dismiss_ms;
  r.console_log_limit = s.console_log_limit;
  r.pose_hud_visible = s.pose_hud_visible;
  r.view_cube_visible = s.view_cube_visible;
  r.lidar_info_card_visible = s.lidar_info_card_visible;
  r.follow_camera_on_select = s.follow_camera_on_select;
  r.auto_expand_console_on_error = s.auto_expand_console_on_error;
  r.console_show_milliseconds = s.console_show_milliseconds;
  r.speed_unit = s.speed_unit;
  r.pose_fraction_digits = s.pose_fraction_digits;
  r.scene_layers = s.scene_layers;
  r.point_cloud_target_points = s.point_cloud_target_points;
  r.point_cloud_range_min_millions = s.point_cloud_range_min_millions;
  r.point_cloud_range_max_millions = s.point_cloud_range_max_millions;
  r.marker_text_scale_percent = s.marker_text_scale_percent;
  r.marker_text_vertical_offset_cm = s.marker_text_vertical_offset_cm;
  r.glass_mode = s.glass_mode;
  r.glass_strength = s.glass_strength;
  r.glass_strengths = s.glass_strengths;
  r.last_settings_section = s.last_settings_section;
  r.gateway_allow_lan = s.gateway_allow_lan;
  r.gateway_port = s.gateway_port;
  r.endpoint_labels = s.endpoint_labels;
  r.entity_labels = s.entity_labels;
  // Already optional in the complete record, so this field alone can stay empty in the result.
  r.demo_display = s.demo_display;
  return r;
}

// A plain join of two paths: the folder need not exist and is not created.
std::filesystem::path settings_path_from_dir(const std::filesystem::path& folder) {
  return folder / kSettingsFileName;
}

}  // namespace vantor::app_shell
