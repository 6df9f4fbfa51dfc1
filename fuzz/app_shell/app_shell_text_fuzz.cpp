// Free text and settings files from outside: redaction, the URL parser it relies on and
// the settings reader must take any bytes without failing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/settings_json.hpp"
#include "diagnostics/redaction.hpp"
#include "diagnostics/whatwg_url.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string clean = vantor::diagnostics::sanitize_text(input);
  if (!vantor::text::is_valid_utf8(clean)) std::abort();

  // A serialised URL parses back to the same serialisation.
  if (auto url = vantor::diagnostics::parse_url(input)) {
    const std::string once = vantor::diagnostics::serialize_url(*url, false);
    auto again = vantor::diagnostics::parse_url(once);
    if (!again || vantor::diagnostics::serialize_url(*again, false) != once) std::abort();
  }

  // Whatever loads, saves to a text that loads to the same settings.
  if (auto raw = vantor::app_shell::read_settings_text(input)) {
    const auto settings = vantor::app_shell::sanitize_settings(*raw);
    auto reread = vantor::app_shell::read_settings_text(vantor::app_shell::settings_file_text(settings));
    if (!reread || !(vantor::app_shell::sanitize_settings(*reread) == settings)) std::abort();
  }
  return 0;
}
