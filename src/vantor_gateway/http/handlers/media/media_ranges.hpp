#pragma once

// The pure rules of the media file route: the Range header, the attachment name, and which
// types a vehicle gave may be shown inline. No state; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/or_error.hpp"

namespace vantor_gateway::http::media {

// Inclusive byte indices, first <= last < the file's size.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// One "bytes=" range of a Range header (none: the whole file), or why not: "media file is
// empty", "unsupported range unit", "multiple ranges are unsupported", "invalid byte range"
// (an inverted one too), "byte range is outside the media file", "invalid suffix byte
// range", "suffix byte range must be non-zero". The unit is matched without regard to case.
vantor::platform::OrError<ByteRange> parse_range(const std::optional<std::string>& header, std::uint64_t size);

// How a file of `size` bytes answers a Range header. A header the server does not serve
// (another unit, several ranges, a malformed or inverted range) is ignored: the whole
// file, 200. Only a range past the end, a zero suffix or any range of an empty file is
// `unsatisfiable` (416).
struct RangeAnswer {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  ByteRange bytes;  // for `whole` of an empty file: none to send
};
RangeAnswer answer_range(const std::optional<std::string>& header, std::uint64_t size);

// The name of an attachment header: ASCII letters, digits, "-", "." and "_" stay, every
// other character becomes one "_", so it never holds a quote, a backslash or a control.
std::string attachment_file_name(const std::string& name);

// Whether a type the vehicle gave may be shown inline, for the media and the data-file
// routes alike: raster images, video, octet-stream, the point-cloud formats (the system's
// own frames, PCD, PLY, LAS, LAZ) and the raw-image type. Anything else (SVG, HTML,
// scripts) goes out as an attachment of type application/octet-stream, so a vehicle cannot
// run a page in the gateway's origin.
bool is_passive_media_type(const std::string& mime_type);

// What an HTTP header value may hold: no control characters but tab.
bool acceptable_header_value(std::string_view value);

}  // namespace vantor_gateway::http::media
