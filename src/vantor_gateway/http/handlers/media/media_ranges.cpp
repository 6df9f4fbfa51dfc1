#include "vantor_gateway/http/handlers/media/media_ranges.hpp"

#include <algorithm>
#include <cstdint>
#include <array>
#include <string_view>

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
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

OrError<ByteRange> refuse(const char* text) { return OrError<ByteRange>::failure(text); }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+';
}

}  // namespace

// What an HTTP header value may hold: no control characters but tab.
bool acceptable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

OrError<ByteRange> parse_range(const std::optional<std::string>& header, std::uint64_t size) {
  if (size == 0) return refuse("media file is empty");
  if (!header) return OrError<ByteRange>(ByteRange{0, size - 1});
  constexpr std::string_view kUnit = "bytes=";
  const std::string_view value = *header;
  if (value.size() < kUnit.size() || value.substr(0, kUnit.size()) != kUnit) return refuse("unsupported range unit");
  const std::string_view set = value.substr(kUnit.size());
  if (set.find(',') != std::string_view::npos) return refuse("multiple ranges are unsupported");
  const auto dash = set.find('-');
  if (dash == std::string_view::npos) return refuse("invalid byte range");
  const std::string_view first_part = set.substr(0, dash);
  const std::string_view last_part = set.substr(dash + 1);
  if (!first_part.empty()) {
    const auto start = decimal(first_part);
    if (!start) return refuse("invalid byte range");
    if (*start >= size) return refuse("byte range is outside the media file");
    std::uint64_t last = size - 1;
    if (!last_part.empty()) {
      const auto end = decimal(last_part);
      if (!end) return refuse("invalid byte range");
      last = std::min(*end, size - 1);
    }
    if (last < *start) return refuse("byte range is outside the media file");
    return OrError<ByteRange>(ByteRange{*start, last});
  }
  if (last_part.empty() || last_part == "+" || last_part == "-") return refuse("invalid suffix byte range");
  const auto suffix = decimal(last_part);
  if (!suffix) return refuse("invalid suffix byte range");
  if (*suffix == 0) return refuse("suffix byte range must be non-zero");
  if (*suffix <= size) return OrError<ByteRange>(ByteRange{size - *suffix, size - 1});
  return OrError<ByteRange>(ByteRange{0, size - 1});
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
    if (b >= 0xF0) {
      length = 4;
    } else if (b >= 0xE0) {
      length = 3;
    } else if (b >= 0xC0) {
      length = 2;
    }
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
    return acceptable_header_value(mime_type);
  }
  constexpr std::string_view kVideo = "video/";
  if (essence.size() > kVideo.size() && essence.compare(0, kVideo.size(), kVideo) == 0) {
    const std::string_view subtype = std::string_view(essence).substr(kVideo.size());
    return std::all_of(subtype.begin(), subtype.end(), is_token_char) && acceptable_header_value(mime_type);
  }
  return false;
}

}  // namespace vantor_gateway::http::media
