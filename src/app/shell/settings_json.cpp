#include "app/shell/settings_json.hpp"

namespace vantor::app_shell {
namespace {

std::optional<nlohmann::ordered_json> demo_display_of(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(std::string(kDemoDisplayKey));
  if (found == object.end() || found->is_null()) return std::nullopt;
  return *found;
}

}  // namespace

nlohmann::ordered_json to_json(const AppShellSettings& settings) {
  nlohmann::ordered_json value = record::to_value(settings);
  value[std::string(kDemoDisplayKey)] =
      settings.demo_display ? *settings.demo_display : nlohmann::ordered_json(nullptr);
  return value;
}

std::string settings_file_text(const AppShellSettings& settings) {
  return to_json(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<RawAppShellSettings> read_settings_text(std::string_view text) {
  auto raw = record::from_body<RawAppShellSettings>(text);
  if (!raw) return std::nullopt;
  // The typed read has checked the whole text; the free-form value comes from the same
  // engine's parse of it, which also refuses a key repeated anywhere (inside the label
  // maps and "demoDisplay" too), as the typed read refuses its own keys' repeats.
  auto parsed = record::parse_json_unique_keys(text);
  if (!parsed) return std::nullopt;
  RawAppShellSettings settings = std::move(raw).value();
  settings.demo_display = demo_display_of(parsed.value());
  return settings;
}

record::Result<RawAppShellSettings, record::ArgumentError> read_settings_argument(
    const nlohmann::ordered_json& arguments) {
  auto raw = record::from_command<RawAppShellSettings>("save_app_settings", "settings", arguments);
  if (!raw) return raw;
  RawAppShellSettings settings = std::move(raw).value();
  settings.demo_display = demo_display_of(arguments.at("settings"));
  return settings;
}

}  // namespace vantor::app_shell
