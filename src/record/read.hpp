#pragma once

// The generic readers: one walk per kind of described type, over any source. Reading
// fills a default-constructed value; the first fault ends it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "record/describe.hpp"
#include "record/errors.hpp"
#include "record/scalars.hpp"
#include "record/source.hpp"
#include "record/tree_source.hpp"

namespace vantor::record::detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class T, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, T, C, A>> = true;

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
    constexpr double rounds_to_infinity = 0x1.ffffffp+127;
    if (value > largest || value < -largest) {
        const bool huge = value >= rounds_to_infinity || value <= -rounds_to_infinity;
        const float bound = huge ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
        return value < 0 ? -bound : bound;
    }
    return static_cast<float>(value);
}

// Calls f with the field at a runtime position.
template <class Tuple, class F, std::size_t... I>
bool with_field(const Tuple& fields, std::size_t i, F&& f, std::index_sequence<I...>) {
    bool result = false;
    static_cast<void>(((i == I ? (result = f(std::get<I>(fields)), true) : false) || ...));
    return result;
}

// A field's value; counts written as decimal text are read back from it.
template <class M>
bool read_field(Source& source, M& member, bool decimal_text) {
    if constexpr (std::is_same_v<M, std::uint64_t>) {
        if (decimal_text) return read_decimal_text(source, member);
    } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
        if (decimal_text) {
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
template <class T, class Tuple, std::size_t... I>
bool settle_absent(T& out, const Tuple& fields, std::size_t i, bool optional_may_be_absent,
                   std::index_sequence<I...> all) {
    bool settled = false;
    with_field(fields, i, [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::has_default) {
            out.*(f.member) = f.default_value();
            settled = true;
        } else if constexpr (is_optional<typename F::member_type>) {
            (out.*(f.member)).reset();
            settled = optional_may_be_absent;
        }
        return true;
    }, all);
    return settled;
}

template <class T, class... Fields>
bool read_fields(Source& source, T& out, const std::tuple<Fields...>& fields,
                 const Expecting& expecting, bool refuse_unknown) {
    constexpr std::size_t count = sizeof...(Fields);
    constexpr auto all = std::index_sequence_for<Fields...>{};
    const std::vector<std::string_view> keys = std::apply(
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
                if (!source.skip_value()) return false;
                continue;
            }
            if (seen[i]) return source.fail(message::duplicate_field(key), Anchor::record);
            seen[i] = true;
            if (!with_field(fields, i, read_one, all)) return false;
        }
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
                if (!settle_absent(out, fields, j, false, all)) {
                    return source.fail(
                        message::invalid_length(j, message::with_elements(expecting.text(), count)),
                        Anchor::value);
                }
            }
            return true;
        }
        return source.close_fixed_array(count);
    }
    return source.fail(message::invalid_type(found_text(token), expecting.text()), Anchor::value);
}

template <class T, class... Fields>
bool read_described(Source& source, T& out, const RecordDescriptor<T, Fields...>& d) {
    return read_fields(source, out, d.fields, Expecting{"struct", {}, d.name}, d.refuse_unknown);
}

template <class E, std::size_t N>
bool read_described(Source& source, E& out, const EnumerationDescriptor<E, N>& d) {
    std::size_t index = 0;
    if (!source.read_unit_variant(d.values, index)) return false;
    out = static_cast<E>(index);
    return true;
}

template <class U, class Variant, class... Alternatives>
bool read_described(Source& source, U& out,
                    const InternallyTaggedDescriptor<U, Variant, Alternatives...>& d) {
    const std::vector<std::string_view> names = std::apply(
        [](const auto&... a) { return std::vector<std::string_view>{a.tag_value...}; },
        d.alternatives);
    std::optional<std::size_t> variant;
    Content rest;
    Token token;
    if (!source.take(token)) return false;
    bool more = false;
    if (token.kind == TokenKind::object) {
        rest.kind = TokenKind::object;
        for (;;) {
            std::string_view key;
            if (!source.next_key(more, key)) return false;
            if (!more) break;
            if (key == d.tag_key) {
                if (variant) return source.fail(message::duplicate_field(d.tag_key), Anchor::record);
                std::size_t index = 0;
                if (!read_variant_identifier(source, names, index)) return false;
                variant = index;
                continue;
            }
            ContentEntry& entry = rest.entries.emplace_back();
            entry.key.assign(key);
            if (!source.capture(entry.value)) return false;
        }
    } else if (token.kind == TokenKind::array) {
        rest.kind = TokenKind::array;
        if (!source.next_element(more)) return false;
        if (more) {
            std::size_t index = 0;
            if (!read_variant_identifier(source, names, index)) return false;
            variant = index;
            for (;;) {
                if (!source.next_element(more)) return false;
                if (!more) break;
                if (!source.capture(rest.items.emplace_back())) return false;
            }
        }
    } else {
        return source.fail(message::invalid_type(found_text(token), "internally tagged enum " +
                                                                        std::string(d.name)),
                           Anchor::value);
    }
    if (!variant) return source.fail(message::missing_field(d.tag_key), Anchor::value);

    // The variant's fields are read from the buffer; on the body path their faults lie at
    // the union itself, just past its end.
    BufferSource buffer(rest);
    const bool read = with_field(d.alternatives, *variant, [&](const auto& alt) {
        using V = typename std::decay_t<decltype(alt)>::type;
        constexpr bool unit = std::tuple_size_v<decltype(alt.fields)> == 0;
        V value{};
        if (!read_fields(buffer, value, alt.fields,
                         Expecting{unit ? "unit variant" : "struct variant", d.name, alt.name}, false)) {
            return false;
        }
        out.*(d.member) = std::move(value);
        return true;
    }, std::index_sequence_for<Alternatives...>{});
    if (!read) return source.fail(buffer.message(), Anchor::value);
    return true;
}

// The tag of an adjacently tagged union: a variant name, or the enumeration's one-key object.
inline bool read_adjacent_tag(Source& source, std::span<const std::string_view> names, std::size_t& index) {
    Token token;
    if (!source.take_scalar(token)) return false;
    if (token.kind == TokenKind::object) return source.read_unit_variant(names, index);
    if (token.kind == TokenKind::string) {
        for (index = 0; index < names.size(); ++index) {
            if (names[index] == token.text) return true;
        }
        return source.fail(message::unknown_variant(token.text, {names.begin(), names.end()}), Anchor::value);
    }
    return source.fail(message::invalid_type(found_text(token), "variant identifier"), Anchor::value);
}

// Reads the payload of the chosen variant from a source positioned at it.
template <class U, class Variant, class... Payloads>
bool read_adjacent_payload(Source& source, U& out, const AdjacentlyTaggedDescriptor<U, Variant, Payloads...>& d,
                           std::size_t variant) {
    return with_field(d.payloads, variant, [&](const auto& p) {
        using V = typename std::decay_t<decltype(p)>::type;
        if (p.unit) {
            bool was_null = false;
            if (!source.take_null(was_null)) return false;
            if (was_null) {
                out.*(d.member) = V{};
                return true;
            }
            Token token;
            if (!source.take_scalar(token)) return false;
            return source.fail(message::invalid_type(found_text(token), "unit variant " + std::string(d.name) +
                                                                            "::" + std::string(p.name)),
                               Anchor::value);
        }
        V value{};
        if constexpr (!std::is_empty_v<V>) {
            if (!read_value(source, value)) return false;
        }
        out.*(d.member) = std::move(value);
        return true;
    }, std::index_sequence_for<Payloads...>{});
}

template <class U, class Variant, class... Payloads>
bool read_described(Source& source, U& out, const AdjacentlyTaggedDescriptor<U, Variant, Payloads...>& d) {
    const std::vector<std::string_view> names = std::apply(
        [](const auto&... p) { return std::vector<std::string_view>{p.tag_value...}; }, d.payloads);
    const std::string expecting = "adjacently tagged enum " + std::string(d.name);
    Token token;
    if (!source.take(token)) return false;
    std::size_t variant = 0;
    if (token.kind == TokenKind::array) {
        bool more = false;
        if (!source.next_element(more)) return false;
        if (!more) return source.fail(message::invalid_length(0, expecting), Anchor::value);
        if (!read_adjacent_tag(source, names, variant)) return false;
        if (!source.next_element(more)) return false;
        if (!more) return source.fail(message::invalid_length(1, expecting), Anchor::value);
        if (!read_adjacent_payload(source, out, d, variant)) return false;
        return source.close_fixed_array(2);
    }
    if (token.kind != TokenKind::object) {
        return source.fail(message::invalid_type(found_text(token), expecting), Anchor::value);
    }
    bool tagged = false;
    bool has_content = false;
    std::optional<Content> early;  // a payload that came before the tag
    for (;;) {
        bool more = false;
        std::string_view key;
        if (!source.next_key(more, key)) return false;
        if (!more) break;
        if (key == d.tag_key) {
            if (tagged) return source.fail(message::duplicate_field(d.tag_key), Anchor::record);
            if (!read_adjacent_tag(source, names, variant)) return false;
            tagged = true;
        } else if (key == d.content_key) {
            if (has_content) return source.fail(message::duplicate_field(d.content_key), Anchor::record);
            has_content = true;
            if (tagged) {
                if (!read_adjacent_payload(source, out, d, variant)) return false;
            } else if (!source.capture(early.emplace())) {
                return false;
            }
        } else if (!source.skip_value()) {
            return false;
        }
    }
    if (!tagged) return source.fail(message::missing_field(d.tag_key), Anchor::value);
    if (early) {
        BufferSource buffer(*early);
        if (!read_adjacent_payload(buffer, out, d, variant)) return source.fail(buffer.message(), Anchor::value);
        return true;
    }
    if (!has_content) {
        const bool unit = with_field(d.payloads, variant, [&](const auto& p) {
            using V = typename std::decay_t<decltype(p)>::type;
            if constexpr (std::is_empty_v<V>) out.*(d.member) = V{};
            return p.unit;
        }, std::index_sequence_for<Payloads...>{});
        if (!unit) return source.fail(message::missing_field(d.content_key), Anchor::value);
    }
    return true;
}

template <class T>
bool read_sequence(Source& source, T& out) {
    Token token;
    if (!source.take(token)) return false;
    if (token.kind != TokenKind::array) {
        return source.fail(message::invalid_type(found_text(token), "a sequence"), Anchor::value);
    }
    out.clear();
    for (;;) {
        bool more = false;
        if (!source.next_element(more)) return false;
        if (!more) return true;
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
        std::string name(key);
        typename T::mapped_type value{};
        if (!read_value(source, value)) return false;
        out.insert_or_assign(std::move(name), std::move(value));
    }
}

template <class T>
bool read_value(Source& source, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool(source, out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        std::uint64_t value = 0;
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
    } else if constexpr (is_optional<T>) {
        bool was_null = false;
        if (!source.take_null(was_null)) return false;
        if (was_null) {
            out.reset();
            return true;
        }
        typename T::value_type value{};
        if (!read_value(source, value)) return false;
        out = std::move(value);
        return true;
    } else if constexpr (is_vector<T>) {
        return read_sequence(source, out);
    } else if constexpr (is_text_map<T>) {
        return read_text_map(source, out);
    } else {
        static_assert(Described<T>, "the type has no describe(type_tag<T>) next to it");
        static constexpr auto descriptor = describe(type_tag<T>{});
        return read_described(source, out, descriptor);
    }
}

}  // namespace vantor::record::detail
