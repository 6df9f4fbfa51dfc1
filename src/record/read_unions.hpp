/*
 * Turns a tagged JSON value into one alternative of a C++ variant. For an internal tag the object
 * or array is scanned once: the tag fixes the variant, entries that a candidate declares are
 * copied into a Content, and read_fields then reads the chosen variant from that buffer. For an
 * adjacent tag the payload is read straight from the source when the tag came first, and buffered
 * only when it came before. Tag names and descriptors share one order, so the index found for a
 * tag also selects the descriptor. Faults met in a buffer are raised again on the real source with
 * the buffer's message.
 */
#pragma once

// Reading tagged unions: tagged inside the object (the variant read from a buffer of the
// other entries once the tag is known) and tagged beside the payload.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "record/content.hpp"
#include "record/read_fields.hpp"
#include "record/tree_source.hpp"

namespace vantor::record::detail {

// A variant without fields folds over nothing and declares no key, so nothing more is buffered
// once it is chosen.
template <class A>
bool declares(const A& alternative, std::string_view key) {
    return record::apply([&](const auto&... f) { return ((f.key == key) || ...); }, alternative.fields);
}

// Whether the chosen variant, or any variant while none is chosen yet, declares `key`.
template <class... Alternatives>
bool may_be_read(const ItemList<Alternatives...>& alternatives, std::optional<std::size_t> chosen,
                 std::string_view key) {
    if (chosen) {
        // With `hover` chosen, `takeoffRelativeHeightM` is turned away here; had it come before
        // the tag it would have been kept, and read_fields would skip it later.
        return with_field(alternatives, *chosen, [&](const auto& a) { return declares(a, key); },
                          std::index_sequence_for<Alternatives...>{});
    }
    return record::apply([&](const auto&... a) { return (declares(a, key) || ...); }, alternatives);
}

template <class U, class Variant, class... Alternatives>
bool read_described(Source& source, U& out,
                    const InternallyTaggedDescriptor<U, Variant, Alternatives...>& d) {
    const std::vector<std::string_view> names = record::apply(
        [](const auto&... a) { return std::vector<std::string_view>{a.tag_value...}; },
        d.alternatives);
    // Only what some variant can read is kept for after the scan: other entries and the
    // elements past the longest variant are checked and passed over, so that a large value
    // nobody reads costs no memory.
    constexpr std::size_t longest =
        std::max({std::size_t{0}, decltype(Alternatives::fields)::size...});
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
                // Refused before the second tag is read, so a repeat never changes the variant.
                if (variant) return source.fail(message::duplicate_field(d.tag_key), Anchor::record);
                std::size_t index = 0;
                if (!read_variant_identifier(source, names, index)) return false;
                variant = index;
                continue;
            }
            if (!may_be_read(d.alternatives, variant, key)) {
                if (!source.skip_value()) return false;
                continue;
            }
            // Repeated keys are buffered as they come; read_fields refuses the second one once the
            // buffer is read.
            ContentEntry& entry = rest.entries.emplace_back();
            // key is a view from the source; the entry outlives this step and needs its own copy.
            entry.key.assign(key);
            if (!source.capture(entry.value)) return false;
        }
    } else if (token.kind == TokenKind::array) {
        rest.kind = TokenKind::array;
        if (!source.next_element(more)) return false;
        // An empty array leaves the variant unset and ends in the missing-tag fault below.
        if (more) {
            std::size_t index = 0;
            if (!read_variant_identifier(source, names, index)) return false;
            variant = index;
            for (;;) {
                if (!source.next_element(more)) return false;
                if (!more) break;
                if (rest.items.size() < longest) {
                    if (!source.capture(rest.items.emplace_back())) return false;
                } else {
                    if (!source.skip_value()) return false;
                    // Counted though not stored, so the length of the array is still known: with a
                    // longest variant of 4, six elements after the tag give 4 items and 2 passed.
                    ++rest.passed_items;
                }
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
        constexpr bool unit = std::remove_cvref_t<decltype(alt.fields)>::size == 0;
        V value{};
        // refuse_unknown is false because the buffer may hold entries of other variants that came
        // before the tag.
        if (!read_fields(buffer, value, alt.fields,
                         Expecting{unit ? "unit variant" : "struct variant", d.name, alt.name}, false)) {
            return false;
        }
        // out is written only after all fields have been read, so a failed read leaves it as it
        // was.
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
    // The one-key form, such as {"bool":null}, is left to read_unit_variant, with no expecting
    // text of its own.
    if (token.kind == TokenKind::object) return source.read_unit_variant(names, index, {});
    if (token.kind == TokenKind::string) {
        // index is the result itself: a match leaves it at the name's position, a failed search at
        // names.size(), which must not be used.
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
    // By position, so that two variants may carry the same payload type.
    return with_indexed_field(d.payloads, variant, [&](const auto& p, auto index) {
        using V = typename std::decay_t<decltype(p)>::type;
        constexpr std::size_t position = decltype(index)::value;
        if (p.unit) {
            // Only null is a unit's payload. Another value is taken below just so that the fault
            // can say what was found.
            bool was_null = false;
            if (!source.take_null(was_null)) return false;
            if (was_null) {
                (out.*(d.member)).template emplace<position>();
                return true;
            }
            Token token;
            if (!source.take_scalar(token)) return false;
            return source.fail(message::invalid_type(found_text(token), "unit variant " + std::string(d.name) +
                                                                            "::" + std::string(p.name)),
                               Anchor::value);
        }
        V value{};
        // p.unit is a runtime test, so this part is compiled for unit payloads too; empty types
        // are kept from instantiating read_value.
        if constexpr (!std::is_empty_v<V>) {
            if (!read_value(source, value)) return false;
        }
        (out.*(d.member)).template emplace<position>(std::move(value));
        return true;
    }, std::index_sequence_for<Payloads...>{});
}

template <class U, class Variant, class... Payloads>
bool read_described(Source& source, U& out, const AdjacentlyTaggedDescriptor<U, Variant, Payloads...>& d) {
    const std::vector<std::string_view> names = record::apply(
        [](const auto&... p) { return std::vector<std::string_view>{p.tag_value...}; }, d.payloads);
    const std::string expecting = "adjacently tagged enum " + std::string(d.name);
    Token token;
    if (!source.take(token)) return false;
    std::size_t variant = 0;
    if (token.kind == TokenKind::array) {
        bool more = false;
        if (!source.next_element(more)) return false;
        // The array form needs both tag and payload, even for a unit variant: ["unset"] is a
        // length fault while {"kind":"unset"} reads.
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
    // Set for a payload on either side of the tag, so that a second one is refused in both orders.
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
            // With the tag known the payload goes straight into out and a fault keeps its own path
            // and position; otherwise it is captured untyped, since its type depends on the tag.
            if (tagged) {
                if (!read_adjacent_payload(source, out, d, variant)) return false;
            } else if (!source.capture(early.emplace())) {
                return false;
            }
        } else if (!source.skip_value()) {
            return false;
        }
    }
    // Checked before the buffered payload is looked at: without a tag there is no type to read it
    // as.
    if (!tagged) return source.fail(message::missing_field(d.tag_key), Anchor::value);
    if (early) {
        BufferSource buffer(*early);
        if (!read_adjacent_payload(buffer, out, d, variant)) return source.fail(buffer.message(), Anchor::value);
        return true;
    }
    if (!has_content) {
        const bool unit = with_indexed_field(d.payloads, variant, [&](const auto& p, auto index) {
            using V = typename std::decay_t<decltype(p)>::type;
            // Without this, {"kind":"unset"} would leave out holding whatever alternative it had
            // before.
            if constexpr (std::is_empty_v<V>) (out.*(d.member)).template emplace<decltype(index)::value>();
            return p.unit;
        }, std::index_sequence_for<Payloads...>{});
        if (!unit) return source.fail(message::missing_field(d.content_key), Anchor::value);
    }
    return true;
}

}  // namespace vantor::record::detail
