#pragma once

// How a record type is described to the engine, once, next to its struct:
//
//   struct TessnetUavYawTarget { TessnetUavYawMode mode; double value_rad = 0.0; };
//
//   constexpr auto describe(vantor::record::type_tag<TessnetUavYawTarget>) {
//       using R = TessnetUavYawTarget;
//       return vantor::record::record<R>("TessnetUavYawTarget",
//           vantor::record::field("mode", &R::mode),
//           vantor::record::field("valueRad", &R::value_rad));
//   }
//
// `describe` is found by argument-dependent lookup, so it lives in the record's namespace.
// Members of these types need no description: bool, the fixed-width integers, float,
// double, std::string, std::optional<T> (absent or null reads as none), std::vector<T>
// (a JSON array) and std::map<std::string, T> (an object written in ascending key order).
// Everything else is a described record, enumeration or tagged union.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantor::record {

template <class T>
struct type_tag {};

// The fields, alternatives or payloads of one description, in their order. Not a
// std::tuple: its constructors' constraints and nested bases cost the compiler work that
// grows with the square of the count, in every file that reads a description, while these
// flat bases cost next to nothing.
namespace detail {
template <std::size_t I, class T>
struct ListSlot {
    T value;
};
template <class Indices, class... T>
struct ListBase;
template <std::size_t... I, class... T>
struct ListBase<std::index_sequence<I...>, T...> : ListSlot<I, T>... {
    constexpr explicit ListBase(const T&... items) : ListSlot<I, T>{items}... {}
};
template <class F, std::size_t... I, class... T>
constexpr decltype(auto) apply_list(F&& f, const ListBase<std::index_sequence<I...>, T...>& items) {
    return f(static_cast<const ListSlot<I, T>&>(items).value...);
}
}  // namespace detail

template <class... T>
struct ItemList : detail::ListBase<std::index_sequence_for<T...>, T...> {
    using detail::ListBase<std::index_sequence_for<T...>, T...>::ListBase;
    static constexpr std::size_t size = sizeof...(T);
};

template <std::size_t I, class T>
constexpr const T& get(const detail::ListSlot<I, T>& slot) {
    return slot.value;
}

// f(items...), as std::apply.
template <class F, class... T>
constexpr decltype(auto) apply(F&& f, const ItemList<T...>& items) {
    return detail::apply_list(f, items);
}

struct NoDefault {};

// One key of a record. Required unless its member is a std::optional (optional) or it is
// given a default with or_default.
template <class Owner, class Member, class Default = NoDefault>
struct Field {
    using owner_type = Owner;
    using member_type = Member;

    std::string_view key;
    Member Owner::*member;
    Default fallback{};
    bool omit_when_none = false;
    bool decimal_text = false;
    // Printable ASCII without quote or backslash, as every key of the program is: the text
    // writer then copies it without looking at its bytes.
    bool plain_key = false;

    static constexpr bool has_default = !std::is_same_v<Default, NoDefault>;

    // The value an absent key takes: a value the member can be built from, or a callable
    // that returns one.
    template <class D>
    constexpr Field<Owner, Member, D> or_default(D value) const {
        return {key, member, value, omit_when_none, decimal_text, plain_key};
    }
    // The writers leave the key out, rather than writing null, when the optional is none.
    constexpr Field omitted_when_none() const {
        Field copy = *this;
        copy.omit_when_none = true;
        return copy;
    }
    // The writers spell an unsigned 64-bit count as a text of decimal digits, so that the
    // browser keeps every bit. Such fields are write-only.
    constexpr Field written_as_decimal_text() const {
        Field copy = *this;
        copy.decimal_text = true;
        return copy;
    }

    Member default_value() const {
        if constexpr (std::is_invocable_v<const Default&>) {
            return Member(fallback());
        } else {
            return Member(fallback);
        }
    }
};

constexpr bool is_plain_key(std::string_view key) {
    for (const char c : key) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
    Field<Owner, Member> made{key, member};
    made.plain_key = is_plain_key(key);
    return made;
}

// A plain record: "struct <name>" in error texts.
template <class T, class... Fields>
struct RecordDescriptor {
    std::string_view name;
    ItemList<Fields...> fields;
    bool refuse_unknown = false;
    bool count_present = false;

    // Unknown keys stop the read with "unknown field" instead of being skipped.
    constexpr RecordDescriptor refusing_unknown_fields() const {
        RecordDescriptor copy = *this;
        copy.refuse_unknown = true;
        return copy;
    }
    // A too-short array form names the number of values it holds, not the position of the
    // first required field it lacks (they differ when a field with a default was passed).
    constexpr RecordDescriptor counting_values_present() const {
        RecordDescriptor copy = *this;
        copy.count_present = true;
        return copy;
    }
};

template <class T, class... Fields>
constexpr RecordDescriptor<T, Fields...> record(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::owner_type, T> && ...),
                  "every field must belong to the record");
    return {name, ItemList<Fields...>(fields...)};
}

// An enumeration of unit values, read and written by their texts. The enum's values are
// the positions 0, 1, ... in declaration order.
template <class E, std::size_t N>
struct EnumerationDescriptor {
    std::string_view name;
    std::array<std::string_view, N> values;
    bool named_when_mistyped = false;

    // A value that is neither a string nor an object is "invalid type: ..., expected enum
    // <name>" on every path, instead of the paths' own "string or map" / "expected value".
    constexpr EnumerationDescriptor naming_itself_when_mistyped() const {
        EnumerationDescriptor copy = *this;
        copy.named_when_mistyped = true;
        return copy;
    }
};

template <class E, class... Texts>
constexpr EnumerationDescriptor<E, sizeof...(Texts)> enumeration(std::string_view name,
                                                                 Texts... values) {
    static_assert(std::is_enum_v<E>);
    return {name, {std::string_view(values)...}};
}

// One variant of a tagged union: the alternative type V of the union's std::variant, its
// tag value and its name ("struct variant <Union>::<name>"), and its fields.
template <class V, class... Fields>
struct Alternative {
    using type = V;
    std::string_view tag_value;
    std::string_view name;
    ItemList<Fields...> fields;
};

template <class V, class... Fields>
constexpr Alternative<V, Fields...> alternative(std::string_view tag_value, std::string_view name,
                                                Fields... fields) {
    static_assert((std::is_same_v<typename Fields::owner_type, V> && ...),
                  "every field must belong to the alternative");
    return {tag_value, name, ItemList<Fields...>(fields...)};
}

// A union whose tag key stands in the same object as the variant's keys
// ({"kind":"takeoff","takeoffRelativeHeightM":10}), or first in the array form.
// `member` is the record's std::variant, whose alternatives are listed in its order.
template <class U, class Variant, class... Alternatives>
struct InternallyTaggedDescriptor {
    std::string_view name;
    std::string_view tag_key;
    Variant U::*member;
    ItemList<Alternatives...> alternatives;
};

template <class U, class Variant, class... Alternatives>
constexpr InternallyTaggedDescriptor<U, Variant, Alternatives...> internally_tagged(
    std::string_view name, std::string_view tag_key, Variant U::*member,
    Alternatives... alternatives) {
    static_assert(std::variant_size_v<Variant> == sizeof...(Alternatives),
                  "one alternative per variant type");
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<std::variant_alternative_t<I, Variant>,
                               typename Alternatives::type> && ...);
    }(std::index_sequence_for<Alternatives...>{}), "alternatives in the order of the variant");
    return {name, tag_key, member, ItemList<Alternatives...>(alternatives...)};
}

// One variant of an adjacently tagged union: its payload type V (the std::variant's
// alternative, read and written as the value of the content key), or, for a variant
// without payload, an empty type such as std::monostate declared with `unit = true`.
template <class V>
struct Payload {
    using type = V;
    std::string_view tag_value;
    std::string_view name;
    bool unit = false;
};

template <class V>
constexpr Payload<V> payload(std::string_view tag_value, std::string_view name) {
    return {tag_value, name, false};
}

template <class V>
constexpr Payload<V> unit_payload(std::string_view tag_value, std::string_view name) {
    static_assert(std::is_empty_v<V>, "a unit variant carries nothing");
    return {tag_value, name, true};
}

// A union whose tag and payload stand under two keys ({"kind":"int64","value":5}), or
// form the array [tag, payload]. A unit variant has no payload key (null is accepted).
template <class U, class Variant, class... Payloads>
struct AdjacentlyTaggedDescriptor {
    std::string_view name;
    std::string_view tag_key;
    std::string_view content_key;
    Variant U::*member;
    ItemList<Payloads...> payloads;
};

template <class U, class Variant, class... Payloads>
constexpr AdjacentlyTaggedDescriptor<U, Variant, Payloads...> adjacently_tagged(
    std::string_view name, std::string_view tag_key, std::string_view content_key, Variant U::*member,
    Payloads... payloads) {
    static_assert(std::variant_size_v<Variant> == sizeof...(Payloads), "one payload per variant type");
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<std::variant_alternative_t<I, Variant>, typename Payloads::type> && ...);
    }(std::index_sequence_for<Payloads...>{}), "payloads in the order of the variant");
    return {name, tag_key, content_key, member, ItemList<Payloads...>(payloads...)};
}

template <class T>
concept Described = requires { describe(type_tag<T>{}); };

}  // namespace vantor::record
