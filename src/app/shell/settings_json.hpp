#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/settings.hpp"
#include "record/record.hpp"

namespace vantor::app_shell {

inline constexpr std::string_view kDemoDisplayKey = "demoDisplay";

// Inside the two nested records a missing key takes its default; a present one must hold
// a value of its type (null included in the refusal).
constexpr auto describe(record::type_tag<SceneLayerSettings>) {
  using R = SceneLayerSettings;
  return record::record<R>("SceneLayerSettings",
      record::field("referenceBase", &R::reference_base).or_default(true),
      record::field("vehicleFleet", &R::vehicle_fleet).or_default(true),
      record::field("visualMarkers", &R::visual_markers).or_default(true),
      record::field("visualPointCloud", &R::visual_point_cloud).or_default(true),
      record::field("pathTarget", &R::path_target).or_default(true),
      record::field("flightTrail", &R::flight_trail).or_default(false));
}

constexpr auto describe(record::type_tag<GlassStrengthSettings>) {
  using R = GlassStrengthSettings;
  return record::record<R>("GlassStrengthSettings",
      record::field("sceneSettings", &R::scene_settings).or_default(std::uint8_t{60}),
      record::field("statusOverview", &R::status_overview).or_default(std::uint8_t{60}),
      record::field("pointCloud", &R::point_cloud).or_default(std::uint8_t{60}),
      record::field("viewportTools", &R::viewport_tools).or_default(std::uint8_t{60}));
}

// The 37 typed keys; "demoDisplay", any JSON value, is read and written beside them as
// the last key. The settings and their all-optional form as the file and the save
// command give them share this one key list.
template <typename R>
constexpr auto describe_settings_keys(std::string_view record_name) {
  return record::record<R>(record_name,
      record::field("locale", &R::locale),
      record::field("themeMode", &R::theme_mode),
      record::field("uiScalePercent", &R::ui_scale_percent),
      record::field("consoleExpanded", &R::console_expanded),
      record::field("terminalEnabled", &R::terminal_enabled),
      record::field("onboardHealthChartEnabled", &R::onboard_health_chart_enabled),
      record::field("bandwidthUnit", &R::bandwidth_unit),
      record::field("mediaLibraryExpanded", &R::media_library_expanded),
      record::field("statusRailVisible", &R::status_rail_visible),
      record::field("statusRailCollapsible", &R::status_rail_collapsible),
      record::field("notificationOverlayEnabled", &R::notification_overlay_enabled),
      record::field("notificationSuccessDismissMs", &R::notification_success_dismiss_ms),
      record::field("notificationWarningDismissMs", &R::notification_warning_dismiss_ms),
      record::field("notificationErrorDismissMs", &R::notification_error_dismiss_ms),
      record::field("consoleLogLimit", &R::console_log_limit),
      record::field("poseHudVisible", &R::pose_hud_visible),
      record::field("viewCubeVisible", &R::view_cube_visible),
      record::field("lidarInfoCardVisible", &R::lidar_info_card_visible),
      record::field("followCameraOnSelect", &R::follow_camera_on_select),
      record::field("autoExpandConsoleOnError", &R::auto_expand_console_on_error),
      record::field("consoleShowMilliseconds", &R::console_show_milliseconds),
      record::field("speedUnit", &R::speed_unit),
      record::field("poseFractionDigits", &R::pose_fraction_digits),
      record::field("sceneLayers", &R::scene_layers),
      record::field("pointCloudTargetPoints", &R::point_cloud_target_points),
      record::field("pointCloudRangeMinMillions", &R::point_cloud_range_min_millions),
      record::field("pointCloudRangeMaxMillions", &R::point_cloud_range_max_millions),
      record::field("markerTextScalePercent", &R::marker_text_scale_percent),
      record::field("markerTextVerticalOffsetCm", &R::marker_text_vertical_offset_cm),
      record::field("glassMode", &R::glass_mode),
      record::field("glassStrength", &R::glass_strength),
      record::field("glassStrengths", &R::glass_strengths),
      record::field("lastSettingsSection", &R::last_settings_section),
      record::field("gatewayAllowLan", &R::gateway_allow_lan),
      record::field("gatewayPort", &R::gateway_port),
      record::field("endpointLabels", &R::endpoint_labels),
      record::field("entityLabels", &R::entity_labels));
}

constexpr auto describe(record::type_tag<AppShellSettings>) {
  return describe_settings_keys<AppShellSettings>("AppShellSettings");
}

constexpr auto describe(record::type_tag<RawAppShellSettings>) {
  return describe_settings_keys<RawAppShellSettings>("RawAppShellSettings");
}

// The settings as the JSON value of every answer: the 38 keys in declaration order.
nlohmann::ordered_json to_json(const AppShellSettings& settings);

// The file's form: the same object, two blanks per level, no newline at the end.
std::string settings_file_text(const AppShellSettings& settings);

// Reads the file's text by the rules of the raw record; absent when it is not valid
// settings (bad JSON, a wrong type, a number out of its width, a key repeated in any
// object, trailing text, an empty text).
std::optional<RawAppShellSettings> read_settings_text(std::string_view text);

// The save command's argument "settings" from the command's JSON arguments, failing with
// the host's argument error text.
record::Result<RawAppShellSettings, record::ArgumentError> read_settings_argument(
    const nlohmann::ordered_json& arguments);

}  // namespace vantor::app_shell
