// The names a cached media asset is offered under, and the tokens in its URLs.

#include "vantor_gateway/operations/operations_media.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace vantor_gateway {

namespace operations_media {

namespace {

// Each Unicode scalar value of valid UTF-8 text, with its bytes.
template <class F>
void for_each_character(const std::string& text, F&& visit) {
  // The lead byte gives the length and the first bits, and each later byte adds six more: C3 A9
  // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9. Continuation bytes are not checked, hence the
  // need for valid input.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      value = lead & 0x1F;
    }
    // Keeps a sequence cut off at the end of the text from reading past it.
    if (i + length > text.size()) length = text.size() - i;
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    visit(value, std::string_view(text).substr(i, length));
    i += length;
  }
}

bool unsafe_in_file_name(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      // Control characters: C0, DEL and C1.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// The extension a saved copy gets from its content type (compared without case or parameters).
std::string_view extension_for(std::string_view mime_type) {
  std::string type;
  // Stops at the first semicolon, so "Image/JPEG; q=1" is compared as "image/jpeg" and gives
  // ".jpg".
  for (char c : mime_type.substr(0, mime_type.find(';'))) {
    if (c != ' ' && c != '\t') type += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  struct Known {
    std::string_view type;
    std::string_view extension;
  };
  static constexpr Known kKnown[] = {
      {"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"},   {"image/png", ".png"},        {"image/webp", ".webp"},
      {"image/gif", ".gif"},  {"image/tiff", ".tif"},  {"image/heic", ".heic"},      {"image/bmp", ".bmp"},
      {"video/mp4", ".mp4"},  {"video/quicktime", ".mov"}, {"video/webm", ".webm"}, {"video/x-matroska", ".mkv"},
  };
  for (const Known& known : kKnown) {
    if (known.type == type) return known.extension;
  }
  return ".png";
}

}  // namespace

// Replaces, trims, shortens and only then fills in what is missing: " a/b. " as image/png becomes
// " a_b. ", then "a_b", then "a_b.png".
std::string sanitize_file_name(const std::string& name, const std::string& mime_type) {
  // Bytes that are not UTF-8 become U+FFFD first, so every step counts characters.
  std::vector<std::string> characters;
  for_each_character(vantor::text::decode_utf8_lossy(name), [&](char32_t c, std::string_view bytes) {
    characters.emplace_back(unsafe_in_file_name(c) ? std::string_view("_") : bytes);
  });
  auto trimmed = [](const std::string& c) { return c == " " || c == "."; };
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && trimmed(characters[first])) ++first;
  while (last > first && trimmed(characters[last - 1])) --last;
  // The limit counts characters, so the name may be up to 480 bytes long. The cut can take the
  // extension with it; the check for a dot comes afterwards and adds one if none is left.
  last = std::min(last, first + 120);
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += characters[i];
  if (out.empty()) out = "media";
  // Any dot counts as an extension, so "v1.2" stays as it is.
  if (out.find('.') == std::string::npos) out += extension_for(mime_type);
  return out;
}

// Takes what follows the last slash: "/api/v1/media/ab12" gives "ab12". Text without a slash is
// taken whole, and a trailing slash gives nothing.
std::optional<std::string> token_of_url(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const auto slash = url->rfind('/');
  std::string token = slash == std::string::npos ? *url : url->substr(slash + 1);
  if (token.empty()) return std::nullopt;
  return token;
}

std::string relative_to_origin(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return url;
  const auto path = url.find('/', kScheme.size());
  return path == std::string::npos ? std::string("/") : url.substr(path);
}

}  // namespace operations_media

}  // namespace vantor_gateway
