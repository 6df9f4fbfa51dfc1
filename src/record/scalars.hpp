#pragma once

// Readers of the leaf values, shared by every record. Each takes the next value of the
// source and refuses anything that is not exactly of its type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "record/source.hpp"

namespace vantor::record {

bool read_bool(Source& source, bool& out);
// An integer without fraction or exponent, at most `max`.
bool read_unsigned(Source& source, std::uint64_t& out, std::uint64_t max, std::string_view expected);
bool read_signed(Source& source, std::int64_t& out, std::int64_t min, std::int64_t max,
                 std::string_view expected);
// Any number; integers are converted.
bool read_float(Source& source, double& out, std::string_view expected);
bool read_string(Source& source, std::string& out);
// An unsigned 64-bit count written as a text of decimal digits ("0", "18446744073709551615").
bool read_decimal_text(Source& source, std::uint64_t& out);
// A union tag: the variant's name, or inside a union's buffer also its position.
bool read_variant_identifier(Source& source, std::span<const std::string_view> names,
                             std::size_t& index);

}  // namespace vantor::record
