/*
 * Decides how a media file is sent: which bytes a Range header selects, what name its attachment
 * carries, and whether its type may be shown inline. Range text goes through one shared reader,
 * which yields either indices clamped to the file or a pointer to a constant refusal. One public
 * function turns that refusal into its error text, the other reads its flag to choose between the
 * whole file and a 416. The name and type rules are independent of the ranges.
 */
#include "vantor_gateway/http/handlers/media/media_ranges.hpp"

#include <algorithm>
#include <cstdint>
#include <array>
#include <string_view>
#include <variant>

namespace vantor_gateway::http::media {

namespace {

using vantor::platform::OrError;

// An optional "+", then one or more ASCII digits, no overflow.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits (exactly UINT64_MAX), while a digit 6 lowers the
    // limit to ...160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal gets no end for `b` and would read past it if `a`
  // were longer.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+';
}

}  // namespace

// What an HTTP header value may hold: no control characters but tab.
bool acceptable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast lets UTF-8 text through.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

namespace {

// Why a Range header is not served as one part: `ignored` ones are answered as if absent
// (an unknown unit, several ranges, a malformed or inverted range), `unsatisfiable` ones 416.
struct RangeRefusal {
  const char* text;
  bool ignored;
};

// Only the text survives here; a caller that needs `ignored` must look at the result of read_range
// itself.
OrError<ByteRange> refuse(const RangeRefusal& why) { return OrError<ByteRange>::failure(why.text); }

constexpr RangeRefusal kEmpty{"media file is empty", false};
constexpr RangeRefusal kUnit{"unsupported range unit", true};
constexpr RangeRefusal kMultiple{"multiple ranges are unsupported", true};
constexpr RangeRefusal kInvalid{"invalid byte range", true};
constexpr RangeRefusal kOutside{"byte range is outside the media file", false};
constexpr RangeRefusal kInvalidSuffix{"invalid suffix byte range", true};
constexpr RangeRefusal kZeroSuffix{"suffix byte range must be non-zero", false};

// The range, or the refusal's entry above.
std::variant<ByteRange, const RangeRefusal*> read_range(const std::optional<std::string>& header, std::uint64_t size) {
  // Comes first because `size - 1` below would wrap for an empty file. It therefore wins over a
  // missing or malformed header too.
  if (size == 0) return &kEmpty;
  if (!header) return ByteRange{0, size - 1};
  constexpr std::string_view kUnitName = "bytes";
  // The length test below guards the index: a bare "bytes" has no sixth character to compare with
  // "=".
  const std::string_view value = *header;
  // Unit names are compared without regard to case.
  if (value.size() <= kUnitName.size() || value[kUnitName.size()] != '=' ||
      !iequals_ascii(value.substr(0, kUnitName.size()), kUnitName)) {
    return &kUnit;
  }
  const std::string_view set = value.substr(kUnitName.size() + 1);
  // Checked before any number is read, so "bytes=0-1,5-6" is reported as several ranges and not as
  // a bad number.
  if (set.find(',') != std::string_view::npos) return &kMultiple;
  // The first dash splits the text. "-200" leaves the first part empty and is a suffix; "0-1-2"
  // leaves "1-2", which fails as a number.
  const auto dash = set.find('-');
  if (dash == std::string_view::npos) return &kInvalid;
  const std::string_view first_part = set.substr(0, dash);
  const std::string_view last_part = set.substr(dash + 1);
  if (!first_part.empty()) {
    const auto start = decimal(first_part);
    if (!start) return &kInvalid;
    // An open end such as "500-" keeps this maximum, passes the inversion test and is cut to the
    // last byte below: 500 to 999 of 1000.
    std::uint64_t last = UINT64_MAX;
    if (!last_part.empty()) {
      const auto end = decimal(last_part);
      if (!end) return &kInvalid;
      last = *end;
    }
    // Tested before the size, so "2000-1500" on a file of 1000 bytes is ignored, while "2000-2500"
    // is unsatisfiable.
    if (last < *start) return &kInvalid;  // inverted: not a range at all
    if (*start >= size) return &kOutside;
    return ByteRange{*start, std::min(last, size - 1)};
  }
  if (last_part.empty() || last_part == "+" || last_part == "-") return &kInvalidSuffix;
  const auto suffix = decimal(last_part);
  if (!suffix) return &kInvalidSuffix;
  if (*suffix == 0) return &kZeroSuffix;
  // The last 200 bytes of 1000 are 800 to 999. A suffix longer than the file would make the
  // subtraction wrap, so it selects every byte instead.
  if (*suffix <= size) return ByteRange{size - *suffix, size - 1};
  return ByteRange{0, size - 1};
}

}  // namespace

OrError<ByteRange> parse_range(const std::optional<std::string>& header, std::uint64_t size) {
  const auto read = read_range(header, size);
  if (const auto* range = std::get_if<ByteRange>(&read)) return OrError<ByteRange>(*range);
  return refuse(*std::get<const RangeRefusal*>(read));
}

RangeAnswer answer_range(const std::optional<std::string>& header, std::uint64_t size) {
  // For an empty file the bytes are {0, 0}, the same as for a file of one byte; the caller has to
  // tell them apart by size.
  if (!header) return {RangeAnswer::whole, size == 0 ? ByteRange{} : ByteRange{0, size - 1}};
  // An empty file has no byte to serve: only whether the header is ignored is asked.
  const auto read = read_range(header, std::max<std::uint64_t>(size, 1));
  // With the size raised to 1, "bytes=0-" on an empty file parses as a range but ends as
  // unsatisfiable below, and an unknown unit is still ignored.
  const auto* range = std::get_if<ByteRange>(&read);
  if (range && size > 0) return {RangeAnswer::part, *range};
  // Recurses once at most, since a call without a header returns at its first line.
  if (!range && std::get<const RangeRefusal*>(read)->ignored) return answer_range(std::nullopt, size);
  return {RangeAnswer::unsatisfiable, {}};
}

std::string attachment_file_name(const std::string& name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_';
    out += kept ? static_cast<char>(b) : '_';
    // One "_" per character, whatever its encoded length.
    std::size_t length = 1;
    // Tested from the highest lead byte down, as 0xF0 would also pass the lower limits. A stray
    // continuation byte keeps length 1 and gets its own "_".
    if (b >= 0xF0) {
      length = 4;
    } else if (b >= 0xE0) {
      length = 3;
    } else if (b >= 0xC0) {
      length = 2;
    }
    // A sequence cut short by another byte ends there, so that byte is judged by itself: 0xC3
    // followed by "a" gives "_a", while 0xC3 0xA9 gives a single "_".
    for (std::size_t k = 1; k < length && i + k < name.size(); ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
        length = k;
        break;
      }
    }
    i += length;
  }
  return out;
}

bool is_passive_media_type(const std::string& mime_type) {
  std::string essence = mime_type.substr(0, mime_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.pop_back();
  std::transform(essence.begin(), essence.end(), essence.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // Entries must be lower case to match the lowered type. The array size must equal their number:
  // a spare slot would be an empty view and match an empty type.
  static constexpr std::array<std::string_view, 17> kPassive = {
      "image/png",
      "image/jpeg",
      "image/gif",
      "image/webp",
      "image/bmp",
      "image/avif",
      "image/tiff",
      "application/octet-stream",
      "application/vnd.tessnet.pointcloud.xyz-i-f32-le",
      "application/vnd.tessnet.pointcloud.xyz-i-int16-le",
      "application/vnd.tessnet.pointcloud.draco",
      "application/vnd.pcl.pcd",
      "application/vnd.ply",
      "application/vnd.las",
      "application/vnd.laszip",
      "application/vnd.tessnet.image.raw",
      "application/vnd.vantor.h264-stream",
  };
  if (std::find(kPassive.begin(), kPassive.end(), essence) != kPassive.end()) {
    // The full value is checked, not the trimmed type, so a control character in a parameter after
    // ";" also makes the answer false.
    return acceptable_header_value(mime_type);
  }
  constexpr std::string_view kVideo = "video/";
  // Strictly longer, because all_of is true for an empty subtype and a bare "video/" would pass.
  if (essence.size() > kVideo.size() && essence.compare(0, kVideo.size(), kVideo) == 0) {
    const std::string_view subtype = std::string_view(essence).substr(kVideo.size());
    return std::all_of(subtype.begin(), subtype.end(), is_token_char) && acceptable_header_value(mime_type);
  }
  return false;
}

}  // namespace vantor_gateway::http::media
