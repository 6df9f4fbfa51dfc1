/*
 * Converts a captured Content tree into an ExactValue tree, calling itself for array items and
 * object members. Numbers of all three token kinds end up as text under one kind. Strings and keys
 * are moved out where possible, so the source must not be read afterwards.
 */
#include "record/exact_value.hpp"

#include <unordered_map>
#include <utility>

#include "record/json_text.hpp"

namespace vantor::record {
namespace {

// Digits without point or exponent: "18446744073709551616" qualifies, "1e3" does not. Empty text
// fails too, which sends a number captured without its spelling to the double.
bool is_integer_spelling(const std::string& text) {
    return !text.empty() && text.find_first_of(".eE") == std::string::npos;
}

}  // namespace

// Depth is bounded by the sources' nesting limits, so plain recursion is safe.
ExactValue exact_from_content(Content&& content) {
    ExactValue out;
    switch (content.kind) {
        case TokenKind::null: break;
        case TokenKind::boolean:
            out.kind = ExactValue::Kind::boolean;
            out.boolean = content.boolean;
            break;
        case TokenKind::unsigned_integer:
            out.kind = ExactValue::Kind::number;
            append_unsigned(out.text, content.unsigned_value);
            break;
        case TokenKind::signed_integer:
            out.kind = ExactValue::Kind::number;
            append_signed(out.text, content.signed_value);
            break;
        case TokenKind::floating:
            out.kind = ExactValue::Kind::number;
            // An integer too big for 64 bits arrives as a floating token; writing its double would
            // lose digits, so its own spelling is taken.
            if (is_integer_spelling(content.text)) {
                out.text = std::move(content.text);
            } else {
                append_float(out.text, content.float_value);
            }
            break;
        case TokenKind::string:
            out.kind = ExactValue::Kind::string;
            out.text = std::move(content.text);
            break;
        case TokenKind::array:
            out.kind = ExactValue::Kind::array;
            out.items.reserve(content.items.size());
            for (Content& item : content.items) out.items.push_back(exact_from_content(std::move(item)));
            break;
        case TokenKind::object: {
            out.kind = ExactValue::Kind::object;
            std::unordered_map<std::string, std::size_t> places;
            for (ContentEntry& entry : content.entries) {
                // Maps each key to its index in out.members. The map holds its own copy of the
                // key, so the entry's key can still be moved below.
                const auto [place, fresh] = places.try_emplace(entry.key, out.members.size());
                ExactValue value = exact_from_content(std::move(entry.value));
                if (fresh) {
                    out.members.push_back({std::move(entry.key), std::move(value)});
                } else {
                    // A repeated key overwrites in place: a:1, b:2, a:3 becomes a:3, b:2.
                    out.members[place->second].value = std::move(value);
                }
            }
            break;
        }
    }
    return out;
}

}  // namespace vantor::record
