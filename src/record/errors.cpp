/*
 * Composes the texts of reading faults out of a message, a position and a path. The functions in
 * the message namespace produce the bare message; BodyError then adds line and column to its
 * stored message and puts the path in front when it says something. No state is kept between
 * calls, and keys and found texts are copied in as they are, without escaping.
 */
#include "record/errors.hpp"

namespace vantor::record {

std::string BodyError::path_text() const {
    if (path.empty()) return ".";
    std::string out;
    bool first = true;
    for (const PathSegment& segment : path) {
        // An index attaches directly to what precedes it, while keys and unknown segments take a
        // dot unless they come first: key a, index 1, key b gives "a[1].b".
        if (segment.kind != PathSegment::Kind::index && !first) out += '.';
        switch (segment.kind) {
            case PathSegment::Kind::key: out += segment.key; break;
            case PathSegment::Kind::index:
                out += '[';
                out += std::to_string(segment.index);
                out += ']';
                break;
            case PathSegment::Kind::unknown: out += '?'; break;
        }
        first = false;
    }
    return out;
}

std::string BodyError::positioned_message() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string BodyError::text() const {
    // A path that is empty or made up of unknown segments alone tells the reader nothing and is
    // left out. One key or index is enough to show the whole path, question marks included.
    bool meaningful = false;
    for (const PathSegment& segment : path) {
        if (segment.kind != PathSegment::Kind::unknown) meaningful = true;
    }
    if (!meaningful) return positioned_message();
    return path_text() + ": " + positioned_message();
}

namespace message {
namespace {

std::string quoted(std::string_view text) {
    std::string out = "`";
    out += text;
    out += '`';
    return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
    // The list must not be empty, or the text would end after "one of "; both callers handle that
    // case before calling.
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string out = "invalid value: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

// The expected part is free text, so it can be a count phrase: 2 with elements_in_sequence(3)
// gives "invalid length 2, expected 3 elements in sequence".
std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string out = "invalid length " + std::to_string(n) + ", expected ";
    out += expected;
    return out;
}

std::string missing_field(std::string_view key) { return "missing field " + quoted(key); }

std::string duplicate_field(std::string_view key) { return "duplicate field " + quoted(key); }

std::string unknown_field(std::string_view key, const std::vector<std::string_view>& declared) {
    std::string out = "unknown field " + quoted(key);
    if (declared.empty()) return out + ", there are no fields";
    return out + ", expected " + one_of(declared);
}

std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& declared) {
    std::string out = "unknown variant " + quoted(text);
    if (declared.empty()) return out + ", there are no variants";
    return out + ", expected " + one_of(declared);
}

std::string elements_in_sequence(std::size_t declared) {
    // Only 1 takes the singular; zero reads "0 elements in sequence".
    return std::to_string(declared) + (declared == 1 ? " element in sequence" : " elements in sequence");
}

std::string with_elements(std::string_view text, std::size_t declared) {
    std::string out(text);
    out += " with " + std::to_string(declared) + (declared == 1 ? " element" : " elements");
    return out;
}

}  // namespace message
}  // namespace vantor::record
