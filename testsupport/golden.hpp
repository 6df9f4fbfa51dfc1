#pragma once

// Golden byte vectors: the worked examples of the wire formats, kept as hex in
// testdata/golden/*.golden so that the library's codecs and the program's codecs are
// pinned by the very same bytes.
//
// File format: one vector a line, "name = hex bytes"; white space between bytes is free;
// a line that starts with white space continues the previous vector; "#" starts a comment.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::testing {

using Bytes = std::vector<std::uint8_t>;

// The vector of that name; throws std::runtime_error when no file defines it.
Bytes golden(std::string_view name);
// The same vector read as text (a golden document).
std::string golden_text(std::string_view name);

// Every vector whose name starts with the prefix, in name order.
std::vector<std::pair<std::string, Bytes>> golden_with_prefix(std::string_view prefix);

Bytes from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace vantor::testing
