/*
 * Writes the copy beside the target under a one-time name, then moves it into place; whichever
 * step fails, the temporary is removed and that step's error text returned.
 */
#include "vantor_gateway/operations/replace_copy.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "text/utf8.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"

namespace vantor_gateway {

namespace fs = std::filesystem;

std::optional<std::string> replace_with_copy(const fs::path& source, const fs::path& target) {
  auto token = operations_media::random_media_token();
  if (!token.ok()) return token.error();
  std::string name = target.filename().native();
  if (name.empty() || !vantor::text::is_valid_utf8(name)) name = "media";
  // For "a.jpg" and token "xy" this is ".a.jpg.xy.part".
  const fs::path temporary = target.parent_path() / ("." + name + "." + token.value() + ".part");
  std::error_code copied;
  fs::copy_file(source, temporary, fs::copy_options::none, copied);
  std::optional<std::string> failed;
  if (copied) {
    failed = copied.message();
  } else {
    failed = vantor::platform::move_into_place(temporary, target);
  }
  if (failed) {
    // A separate code, so a failed cleanup does not hide the first error.
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return failed;
}

}  // namespace vantor_gateway
