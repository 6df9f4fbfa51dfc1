#pragma once

// A JSON value of any kind, kept as it was read so that it is written back the same:
// objects keep their key order (a repeated key keeps its first place and its last value),
// integers keep their digits even beyond 64 bits, other numbers are kept in the shortest
// form that reads back to the same double. For fields that carry a peer's data through
// untouched, where a parsed JSON value would round big integers.
//
// Written as a JSON value (`to_value`), an integer beyond 64 bits becomes the nearest double.

#include <cstdint>
#include <string>
#include <vector>

#include "record/content.hpp"

namespace vantor::record {

struct ExactMember;

struct ExactValue {
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  // a number's spelling, or a string's content
    std::vector<ExactValue> items;
    std::vector<ExactMember> members;

    bool operator==(const ExactValue&) const;
};

struct ExactMember {
    std::string key;
    ExactValue value;

    bool operator==(const ExactMember&) const = default;
};

inline bool ExactValue::operator==(const ExactValue& other) const {
    return kind == other.kind && boolean == other.boolean && text == other.text && items == other.items &&
           members == other.members;
}

// The value a source captured: on the body path a number's own spelling rides along in
// `text`, which is how integers beyond 64 bits keep their digits.
ExactValue exact_from_content(Content&& content);

}  // namespace vantor::record
