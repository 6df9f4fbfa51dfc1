/*
 * Fills a C++ value from a Source, choosing the way to read it from the type at compile time.
 * read_value is the centre: it hands scalars to helpers, and sequences, maps and nullable types
 * come back to it for what they hold, so the nesting of types drives the recursion. A false return
 * means reading failed, and callers pass it straight up, leaving the output possibly half filled.
 */
#pragma once

// The generic readers: one walk per kind of described type, over any source. Reading
// fills a default-constructed value; the first fault ends it.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "record/exact_value.hpp"
#include "record/read_fields.hpp"
#include "record/read_unions.hpp"

namespace vantor::record::detail {

template <class T>
bool read_sequence(Source& source, T& out) {
    Token token;
    if (!source.take(token)) return false;
    if (token.kind != TokenKind::array) {
        return source.fail(message::invalid_type(found_text(token), "a sequence"), Anchor::value);
    }
    // Clearing waits until the kind is known, so a value of the wrong type leaves out as it was; a
    // fault in a later element leaves those already read.
    out.clear();
    for (;;) {
        bool more = false;
        if (!source.next_element(more)) return false;
        if (!more) return true;
        // A fresh element per pass keeps members of the previous one from showing through where
        // the input leaves them out.
        typename T::value_type element{};
        if (!read_value(source, element)) return false;
        out.push_back(std::move(element));
    }
}

template <class T>
bool read_text_map(Source& source, T& out) {
    Token token;
    if (!source.take(token)) return false;
    if (token.kind != TokenKind::object) {
        return source.fail(message::invalid_type(found_text(token), "a map"), Anchor::value);
    }
    out.clear();
    for (;;) {
        bool more = false;
        std::string_view key;
        if (!source.next_key(more, key)) return false;
        if (!more) return true;
        // The view comes from the source, so the key is copied before reading the value moves the
        // source on.
        std::string name(key);
        typename T::mapped_type value{};
        if (!read_value(source, value)) return false;
        // A repeated key takes its last value: {"a":1,"a":2} ends with a as 2.
        out.insert_or_assign(std::move(name), std::move(value));
    }
}

template <class T>
bool read_value(Source& source, T& out) {
    // bool has to come first because it also counts as an unsigned integral type and would
    // otherwise be read as a number.
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(source, out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        std::uint64_t value = 0;
        // The limit of T goes along with the 64-bit read, 255 for an 8-bit type, so the range is
        // settled before the cast narrows the value.
        if (!read_unsigned(source, value, std::numeric_limits<T>::max(), integer_name<T>())) return false;
        out = static_cast<T>(value);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        std::int64_t value = 0;
        if (!read_signed(source, value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                         integer_name<T>())) {
            return false;
        }
        out = static_cast<T>(value);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        return read_float(source, out, "f64");
    } else if constexpr (std::is_same_v<T, float>) {
        double value = 0.0;
        if (!read_float(source, value, "f32")) return false;
        out = narrow_to_float(value);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string(source, out);
    } else if constexpr (std::is_same_v<T, ExactValue>) {
        // The value is taken whole whatever its kind, so null becomes a held null and not a fault.
        Content content;
        if (!source.capture(content)) return false;
        out = exact_from_content(std::move(content));
        return true;
    } else if constexpr (is_nullable<T>) {
        bool was_null = false;
        // When the next value is not null it has to stay unread, because read_value below takes it
        // from the start.
        if (!source.take_null(was_null)) return false;
        if (was_null) {
            out.reset();
            return true;
        }
        // The held type is taken from dereferencing out, so one branch serves differing nullable
        // wrappers. out is assigned after the read succeeds, so a fault leaves its old value.
        std::remove_cvref_t<decltype(*out)> value{};
        if (!read_value(source, value)) return false;
        out = std::move(value);
        return true;
    } else if constexpr (is_vector<T>) {
        return read_sequence(source, out);
    } else if constexpr (is_text_map<T>) {
        return read_text_map(source, out);
    } else {
        // This gives a readable message for a type without a description, ahead of the errors from
        // the call below.
        static_assert(Described<T>, "the type has no describe(type_tag<T>) next to it");
        // The descriptor is built at compile time, once per type, so describe must be constexpr.
        static constexpr auto descriptor = describe(type_tag<T>{});
        return read_described(source, out, descriptor);
    }
}

}  // namespace vantor::record::detail
