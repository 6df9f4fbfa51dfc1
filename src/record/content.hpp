#pragma once

// The buffer of a tagged union: the entries beside the tag that some variant declares, kept
// in document order with repeated keys (which a parsed JSON value has already folded), read
// after the tag has chosen the variant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/token.hpp"

namespace vantor::record {

struct ContentEntry;

struct Content {
    TokenKind kind = TokenKind::null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;
    std::vector<Content> items;         // array
    std::vector<ContentEntry> entries;  // object, repeated keys kept
    std::size_t passed_items = 0;       // array elements counted but not kept (none read them)
};

struct ContentEntry {
    std::string key;
    Content value;
};

}  // namespace vantor::record
