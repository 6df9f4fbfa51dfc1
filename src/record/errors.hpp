#pragma once

// The faults of the three reading paths. Their texts reach the operator's console and HTTP
// clients character for character, so they are built in one place (errors.cpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::record {

// A fault of the value path: a message without position.
struct ReadError {
    std::string message;
    bool operator==(const ReadError&) const = default;
};

// A fault of the argument reader: "invalid args `<key>` for command `<command>`: <detail>".
struct ArgumentError {
    std::string text;
    bool operator==(const ArgumentError&) const = default;
};

// Malformed JSON (the HTTP layer answers 400) versus well-formed JSON that does not fit the
// record (422). An unexpected end of input is a kind of syntax fault.
enum class BodyFault { syntax, end_of_input, data };

struct PathSegment {
    enum class Kind { key, index, unknown };
    Kind kind = Kind::unknown;
    std::string key;
    std::size_t index = 0;
    bool operator==(const PathSegment&) const = default;
};

// A fault of the body path: where it lies, what kind it is, and where the reader stood.
struct BodyError {
    std::vector<PathSegment> path;  // outermost first
    BodyFault fault = BodyFault::syntax;
    std::string message;  // without position
    std::size_t line = 1;
    std::size_t column = 0;

    bool is_syntax() const noexcept { return fault != BodyFault::data; }
    // "waypoints[2].xM"; "." for the empty path.
    std::string path_text() const;
    // "<message> at line <L> column <C>".
    std::string positioned_message() const;
    // "<path>: <message> at line <L> column <C>", the path left out at the root.
    std::string text() const;
};

namespace message {

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `<key>`, expected one of `a`, `b`" or ", there are no fields".
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& declared);
// "unknown variant `<text>`, expected `a` or `b`" and the like.
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& declared);
// "<m> elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t declared);
// "<text> with <n> elements", "<text> with 1 element".
std::string with_elements(std::string_view text, std::size_t declared);

}  // namespace message

}  // namespace vantor::record
