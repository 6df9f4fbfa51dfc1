/*
 * Reads one value from a token source into a described record or enumeration. read_described hands
 * a record's field list to read_fields, which takes the opening token and then either matches
 * object keys or walks array positions; with_field turns the runtime index back into a typed field
 * descriptor, read_field fills the member, and settle_absent deals with fields that never arrived.
 * Nested members go through read_value, so the same path recurses. A false from a read is passed
 * straight up without taking another token.
 */
#pragma once

// Reading a record's fields, by key or by position, and an enumeration's value: the part
// of the generic readers that every described type shares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "record/boxed.hpp"
#include "record/describe.hpp"
#include "record/errors.hpp"
#include "record/scalars.hpp"
#include "record/source.hpp"

namespace vantor::record::detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_boxed = false;
template <class T>
inline constexpr bool is_boxed<Boxed<T>> = true;
// Members that read absent or null as none.
template <class T>
inline constexpr bool is_nullable = is_optional<T> || is_boxed<T>;
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
// Only string-keyed maps count; comparator and allocator may be any.
template <class T>
inline constexpr bool is_text_map = false;
template <class T, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, T, C, A>> = true;

// Named by width and signedness, so two C++ types of eight bytes share "i64" or "u64"; a width
// other than 1, 2 or 4 takes that branch too.
template <class T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

// The expecting texts of a record or variant: "struct X", "struct variant U::V",
// "unit variant U::V", and their " with N elements" forms.
struct Expecting {
    std::string_view kind;
    std::string_view owner;  // the union, for variants
    std::string_view name;

    std::string text() const {
        std::string out(kind);
        out += ' ';
        if (!owner.empty()) {
            out += owner;
            out += "::";
        }
        out += name;
        return out;
    }
};

template <class T>
bool read_value(Source& source, T& out);

// A double out of float range becomes the infinity it rounds to, not undefined behaviour.
inline float narrow_to_float(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Halfway between the largest float, 0x1.fffffep+127, and 2^128. Round-to-nearest gives
    // infinity from here up and the largest float below, so 3.4028235e38 becomes the largest float
    // and 1e39 infinity.
    constexpr double rounds_to_infinity = 0x1.ffffffp+127;
    // NaN fails both comparisons and goes to the cast, which keeps it NaN.
    if (value > largest || value < -largest) {
        const bool huge = value >= rounds_to_infinity || value <= -rounds_to_infinity;
        const float bound = huge ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
        return value < 0 ? -bound : bound;
    }
    return static_cast<float>(value);
}

// Calls f with the field at a runtime position.
template <class List, class F, std::size_t... I>
bool with_field(const List& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    bool result = false;
    // The || fold stops at the matching index. The arm yields true whatever f returned, and f's
    // answer travels in result; with i past the last index f is not called and the answer is
    // false.
    static_cast<void>(((i == I ? (result = f(record::get<I>(fields)), true) : false) || ...));
    return result;
}

// The same, also handing f the position as a std::integral_constant.
template <class List, class F, std::size_t... I>
bool with_indexed_field(const List& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    // The position comes as a type, so f can use it as a template argument, as variant emplace
    // needs.
    bool result = false;
    static_cast<void>(
        ((i == I ? (result = f(record::get<I>(fields), std::integral_constant<std::size_t, I>{}), true) : false) ||
         ...));
    return result;
}

// A field's value; counts written as decimal text are read back from it.
template <class M>
bool read_field(Source& source, M& member, bool decimal_text) {
    if constexpr (std::is_same_v<M, std::uint64_t>) {
        if (decimal_text) return read_decimal_text(source, member);
    } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
        if (decimal_text) {
            // Null has to be asked for first: it means none here, and only what is left is read as
            // digits.
            bool was_null = false;
            if (!source.take_null(was_null)) return false;
            if (was_null) {
                member.reset();
                return true;
            }
            std::uint64_t value = 0;
            if (!read_decimal_text(source, value)) return false;
            member = value;
            return true;
        }
    }
    return read_value(source, member);
}

// Gives an absent field its default, or none when optional (object form only); false when
// the field is required.
template <class T, class List, std::size_t... I>
bool settle_absent(T& out, const List& fields, std::size_t i, bool optional_may_be_absent,
                   std::index_sequence<I...> all) {
    bool settled = false;
    with_field(fields, i, [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        // A default wins over none, so an optional member with a default gets the default when its
        // key is absent.
        if constexpr (F::has_default) {
            out.*(f.member) = f.default_value();
            settled = true;
        } else if constexpr (is_nullable<typename F::member_type>) {
            (out.*(f.member)).reset();
            // The array form passes false here, so a trailing optional needs an explicit null.
            settled = optional_may_be_absent;
        }
        return true;
    }, all);
    return settled;
}

template <class T, class... Fields>
bool read_fields(Source& source, T& out, const ItemList<Fields...>& fields,
                 const Expecting& expecting, bool refuse_unknown, bool count_present = false) {
    constexpr std::size_t count = sizeof...(Fields);
    constexpr auto all = std::index_sequence_for<Fields...>{};
    // Same order as the fields, so an index found here also selects the field and its seen flag.
    const std::vector<std::string_view> keys = record::apply(
        [](const auto&... f) { return std::vector<std::string_view>{f.key...}; }, fields);
    auto read_one = [&](const auto& f) { return read_field(source, out.*(f.member), f.decimal_text); };

    Token token;
    if (!source.take(token)) return false;
    if (token.kind == TokenKind::object) {
        std::array<bool, count> seen{};
        for (;;) {
            bool more = false;
            std::string_view key;
            if (!source.next_key(more, key)) return false;
            if (!more) break;
            std::size_t i = 0;
            while (i < count && keys[i] != key) ++i;
            if (i == count) {
                if (refuse_unknown) return source.fail(message::unknown_field(key, keys), Anchor::record);
                // The value has to be consumed even though nobody wants it, or the next next_key
                // would start in the middle of it.
                if (!source.skip_value()) return false;
                continue;
            }
            // Checked before the value is read, so the first value is not overwritten.
            if (seen[i]) return source.fail(message::duplicate_field(key), Anchor::record);
            seen[i] = true;
            if (!with_field(fields, i, read_one, all)) return false;
        }
        // Runs in declaration order, so of several missing fields the first declared one is named.
        for (std::size_t i = 0; i < count; ++i) {
            if (!seen[i] && !settle_absent(out, fields, i, true, all)) {
                return source.fail(message::missing_field(keys[i]), Anchor::value);
            }
        }
        return true;
    }
    if (token.kind == TokenKind::array) {
        for (std::size_t i = 0; i < count; ++i) {
            bool more = false;
            if (!source.next_element(more)) return false;
            if (more) {
                if (!with_field(fields, i, read_one, all)) return false;
                continue;
            }
            // The array ended early: only fields with defaults may be left out.
            for (std::size_t j = i; j < count; ++j) {
                // With three fields of which only the first has a default, an empty array stops at
                // i = 0, j = 1: count_present reports length 0, otherwise it is 1.
                if (!settle_absent(out, fields, j, false, all)) {
                    return source.fail(
                        message::invalid_length(count_present ? i : j,
                                                message::with_elements(expecting.text(), count)),
                        Anchor::value);
                }
            }
            return true;
        }
        // All fields have their element by now; what is left to check is that the array ends here.
        return source.close_fixed_array(count);
    }
    return source.fail(message::invalid_type(found_text(token), expecting.text()), Anchor::value);
}

template <class T, class... Fields>
bool read_described(Source& source, T& out, const RecordDescriptor<T, Fields...>& d) {
    return read_fields(source, out, d.fields, Expecting{"struct", {}, d.name}, d.refuse_unknown,
                       d.count_present);
}

template <class E, std::size_t N>
bool read_described(Source& source, E& out, const EnumerationDescriptor<E, N>& d) {
    std::size_t index = 0;
    const std::string mistyped = d.named_when_mistyped ? "enum " + std::string(d.name) : std::string();
    if (!source.read_unit_variant(d.values, index, mistyped)) return false;
    // The position in d.values is cast directly, so the values must be listed in enumerator order,
    // from zero and without gaps.
    out = static_cast<E>(index);
    return true;
}

}  // namespace vantor::record::detail
