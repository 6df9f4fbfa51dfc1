#pragma once

// Where the generic readers take their values from. Three sources implement it: the
// streaming body reader (HTTP bodies), a parsed JSON value (command arguments) and a
// tagged union's buffer. The readers are written once against this interface; what the
// paths do differently (texts for over-long arrays, enumeration shapes, variant indexes)
// lives in the sources.
//
// Every call returns false once the read has failed; the first failure is the one kept,
// and a reader that sees false returns at once.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "record/content.hpp"
#include "record/token.hpp"

namespace vantor::record {

// Where a data fault lies on the body path: at the value being read, or at the record
// whose key was just read (a duplicate or unknown key belongs to the record, not to it).
enum class Anchor { value, record };

class Source {
public:
    virtual ~Source() = default;

    // Takes the next value: a scalar whole, or an array or object, which is entered.
    virtual bool take(Token& token) = 0;
    // Takes the next value when it is a scalar; an array or object is only reported.
    virtual bool take_scalar(Token& token) = 0;
    // Takes the next value if it is null, else leaves it.
    virtual bool take_null(bool& was_null) = 0;
    // Walks an entered object: the next key (its value is next), or more = false after the
    // closing brace.
    virtual bool next_key(bool& more, std::string_view& key) = 0;
    // Walks an entered array: more = true when an element is next, false after the bracket.
    virtual bool next_element(bool& more) = 0;
    // Closes an array that gave a record all `declared` fields; more elements are a fault.
    virtual bool close_fixed_array(std::size_t declared) = 0;
    // Passes over the next value, whatever it holds.
    virtual bool skip_value() = 0;
    // Copies the next value, whatever it holds, into a union's buffer.
    virtual bool capture(Content& out) = 0;
    // Reads a unit enumeration value: a string, or an object with one key whose value is
    // unit. `index` is the position of the value in `names`. A value of another JSON kind is
    // a type error expecting `mistyped` when that is given, else the path's own fault.
    virtual bool read_unit_variant(std::span<const std::string_view> names, std::size_t& index,
                                   std::string_view mistyped) = 0;
    // Whether a union tag may name its variant by position (only inside a union's buffer).
    virtual bool accepts_variant_index() const = 0;
    // Records a data fault; returns false.
    virtual bool fail(std::string message, Anchor anchor = Anchor::value) = 0;
};

}  // namespace vantor::record
