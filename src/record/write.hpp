/*
 * Turns a typed C++ value into a series of calls on a sink. write_value picks its branch from the
 * type at compile time and recurses through optionals, vectors and text maps; a described type
 * goes to the write_described overload for its descriptor, whose fields lead back to write_value.
 * A key is followed by its value, and the function that opens an array or object also closes it.
 */
#pragma once

// The generic writer: one walk per kind of described type, into either sink.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "record/describe.hpp"
#include "record/read.hpp"
#include "record/shared_bytes.hpp"

namespace vantor::record::detail {

// Declared ahead because the field writers call it before its body; the default for decimal_text
// is given here and must not be repeated there.
template <class Sink, class T>
void write_value(Sink& sink, const T& value, bool decimal_text = false);

template <class Sink, class Owner, class F>
void write_field(Sink& sink, const Owner& owner, const F& field) {
    const auto& member = owner.*(field.member);
    if constexpr (is_nullable<typename F::member_type>) {
        // Must come before the key is written, or the object would hold a key with no value.
        // Without omit_when_none an empty member is written as null.
        if (field.omit_when_none && !member.has_value()) return;
    }
    if (field.plain_key) {
        sink.plain_key(field.key);
    } else {
        sink.key(field.key);
    }
    write_value(sink, member, field.decimal_text);
}

template <class Sink, class Owner, class... Fields>
void write_fields(Sink& sink, const Owner& owner, const ItemList<Fields...>& fields) {
    record::apply([&](const Fields&... f) { (write_field(sink, owner, f), ...); }, fields);
}

template <class Sink, class T, class... Fields>
void write_described(Sink& sink, const T& value, const RecordDescriptor<T, Fields...>& d) {
    sink.begin_object();
    write_fields(sink, value, d.fields);
    sink.end_object();
}

template <class Sink, class E, std::size_t N>
void write_described(Sink& sink, const E& value, const EnumerationDescriptor<E, N>& d) {
    // The enumerator's number is its position in d.values, so the two must keep the same order. A
    // negative number turns into a huge index and fails the range test too.
    const auto index = static_cast<std::size_t>(value);
    if (index < N) {
        sink.string(d.values[index]);
    } else {
        sink.null();  // a value outside the declaration, which no reader produces
    }
}

template <class Sink, class U, class Variant, class... Alternatives>
void write_described(Sink& sink, const U& value,
                     const InternallyTaggedDescriptor<U, Variant, Alternatives...>& d) {
    const Variant& held = value.*(d.member);
    sink.begin_object();
    with_field(d.alternatives, held.index(), [&](const auto& alt) {
        using V = typename std::decay_t<decltype(alt)>::type;
        sink.key(d.tag_key);
        sink.string(alt.tag_value);
        // The held record's fields join the tag in the same object, after it. std::get by type
        // needs V to occur exactly once in the variant.
        write_fields(sink, std::get<V>(held), alt.fields);
        return true;
    }, std::index_sequence_for<Alternatives...>{});
    sink.end_object();
}

template <class Sink, class U, class Variant, class... Payloads>
void write_described(Sink& sink, const U& value, const AdjacentlyTaggedDescriptor<U, Variant, Payloads...>& d) {
    const Variant& held = value.*(d.member);
    sink.begin_object();
    // By position, so that two variants may carry the same payload type.
    with_indexed_field(d.payloads, held.index(), [&](const auto& p, auto index) {
        using V = typename std::decay_t<decltype(p)>::type;
        sink.key(d.tag_key);
        sink.string(p.tag_value);
        // An empty payload type or a unit gives an object with the tag alone. The compile-time
        // test also spares empty types from needing a description.
        if constexpr (!std::is_empty_v<V>) {
            if (!p.unit) {
                sink.key(d.content_key);
                write_value(sink, std::get<decltype(index)::value>(held));
            }
        }
        return true;
    }, std::index_sequence_for<Payloads...>{});
    sink.end_object();
}

// Depth is bounded by the readers that build exact values, so plain recursion is safe.
template <class Sink>
void write_exact(Sink& sink, const ExactValue& value) {
    switch (value.kind) {
        case ExactValue::Kind::null: sink.null(); break;
        case ExactValue::Kind::boolean: sink.boolean(value.boolean); break;
        // The number is handed on as its spelling, so this walk does no conversion that could
        // round it.
        case ExactValue::Kind::number: sink.number_text(value.text); break;
        case ExactValue::Kind::string: sink.string(value.text); break;
        case ExactValue::Kind::array:
            sink.begin_array();
            for (const ExactValue& item : value.items) write_exact(sink, item);
            sink.end_array();
            break;
        case ExactValue::Kind::object:
            sink.begin_object();
            for (const ExactMember& member : value.members) {
                sink.key(member.key);
                write_exact(sink, member.value);
            }
            sink.end_object();
            break;
    }
}

template <class Sink, class T>
void write_value(Sink& sink, const T& value, bool decimal_text) {
    // bool has to come first, since it also counts as an unsigned integral type and would be
    // written as a number.
    if constexpr (std::is_same_v<T, bool>) {
        sink.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        // Only unsigned integers heed the flag: 42 becomes the string "42". It is passed down
        // through optionals, vectors and maps, so a vector of 1 and 2 gives ["1","2"], but it
        // stops at a described type, whose fields carry their own flags.
        if (decimal_text) {
            sink.string(std::to_string(static_cast<std::uint64_t>(value)));
        } else {
            sink.unsigned_integer(value);
        }
    } else if constexpr (std::is_integral_v<T>) {
        sink.signed_integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        sink.float64(value);
    } else if constexpr (std::is_same_v<T, float>) {
        sink.float32(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        sink.string(value);
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        sink.json(value);
    } else if constexpr (std::is_same_v<T, JsonObject>) {
        sink.json(value.value);
    } else if constexpr (std::is_same_v<T, SharedBytes>) {
        sink.base64(value.view());
    } else if constexpr (std::is_same_v<T, ExactValue>) {
        write_exact(sink, value);
    } else if constexpr (is_nullable<T>) {
        if (value.has_value()) {
            write_value(sink, *value, decimal_text);
        } else {
            sink.null();
        }
    } else if constexpr (is_vector<T>) {
        sink.begin_array();
        for (const auto& element : value) write_value(sink, element, decimal_text);
        sink.end_array();
    } else if constexpr (is_text_map<T>) {
        sink.begin_object();
        for (const auto& [key, element] : value) {
            sink.key(key);
            write_value(sink, element, decimal_text);
        }
        sink.end_object();
    } else {
        static_assert(Described<T>, "the type has no describe(type_tag<T>) next to it");
        // Built once per type at compile time, so describe must be constexpr.
        static constexpr auto descriptor = describe(type_tag<T>{});
        write_described(sink, value, descriptor);
    }
}

}  // namespace vantor::record::detail
