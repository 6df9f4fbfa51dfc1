#include "vantor_gateway/operations/replace_copy.hpp"

#include <system_error>

#include "text/utf8.hpp"
#include "vantor_gateway/operations/media_tokens.hpp"

namespace vantor_gateway {

namespace fs = std::filesystem;

std::optional<std::string> replace_with_copy(const fs::path& source, const fs::path& target) {
  auto token = operations_media::random_media_token();
  if (!token.ok()) return token.error();
  std::string name = vantor::text::decode_utf8_lossy(target.filename().native());
  if (name.empty()) name = "file";
  const fs::path temporary = target.parent_path() / ("." + name + "." + token.value() + ".part");
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace vantor_gateway
