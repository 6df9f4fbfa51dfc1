#pragma once

// One JSON value as a source hands it to a reader: a whole scalar, or the opening of an
// array or object that the source has entered.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::record {

enum class TokenKind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // an integer written without fraction or exponent, >= 0
    signed_integer,    // the same, < 0
    floating,          // a number with fraction or exponent, or an integer beyond 64 bits
    string,
    array,
    object,
};

struct Token {
    TokenKind kind = TokenKind::null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::string_view text;  // lent by the source until its next call; on the body path a
                            // number's spelling too
};

// The "found" part of "invalid type" and "invalid value" texts: "null", "boolean `true`",
// "integer `-5`", "floating point `200.0`", "string \"a\"", "sequence", "map".
std::string found_text(const Token& token);

}  // namespace vantor::record
