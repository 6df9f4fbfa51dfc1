/*
 * Turns JSON text into key-ordered Json values and back into compact text, and words the faults of
 * command arguments. Both parsers capture one value from a BodySource and then let the source
 * finish, returning its error if either step fails. The writer walks a value in a loop and leaves
 * the spelling of scalars to the append functions of json_text. json_from_content builds the same
 * kind of value from an already captured Content tree, which it uses up.
 */
#include <utility>
#include <vector>

#include "record/json_text.hpp"
#include "record/record.hpp"

namespace vantor::record {

using Json = nlohmann::ordered_json;

Result<Json, BodyError> parse_json(std::string_view text) {
    BodySource source(text);
    Json value;
    // finish runs just when capture succeeded, so the error returned belongs to the first step
    // that failed.
    if (!source.capture(value) || !source.finish()) return source.error();
    return value;
}

Result<Json, BodyError> parse_json_unique_keys(std::string_view text) {
    BodySource source(text);
    // This must be set before capture, which is what reads the keys.
    source.refuse_repeated_keys();
    Json value;
    if (!source.capture(value) || !source.finish()) return source.error();
    return value;
}

// Walks with its own stack: a value built elsewhere may nest deeper than any thread's.
void append_value_text(std::string& out, const Json& value) {
    // A container that has been begun and the index of its next child. The pointers lead into the
    // caller's value, which must stay unchanged during the walk.
    struct Open {
        const Json* node;
        std::size_t next;
    };
    std::vector<Open> open;
    const Json* node = &value;
    for (;;) {
        // Each pass writes the node chosen before, if there is one, then picks the next child of
        // the innermost open container. For [1,[2]] the outer bracket, 1, the comma and inner
        // bracket, 2, and both closing brackets come out in turn.
        if (node != nullptr) {
            switch (node->type()) {
                case Json::value_t::null:
                case Json::value_t::discarded: out += "null"; break;
                case Json::value_t::boolean:
                    out += node->get_ref<const Json::boolean_t&>() ? "true" : "false";
                    break;
                case Json::value_t::number_unsigned:
                    append_unsigned(out, node->get_ref<const Json::number_unsigned_t&>());
                    break;
                case Json::value_t::number_integer:
                    append_signed(out, node->get_ref<const Json::number_integer_t&>());
                    break;
                case Json::value_t::number_float:
                    append_float(out, node->get_ref<const Json::number_float_t&>());
                    break;
                case Json::value_t::string: append_string(out, node->get_ref<const Json::string_t&>()); break;
                // JSON has no binary type, so the bytes become an array of numbers: 1 and 255 give
                // [1,255].
                case Json::value_t::binary: {
                    out += '[';
                    bool first = true;
                    for (const std::uint8_t byte : node->get_binary()) {
                        if (!first) out += ',';
                        append_unsigned(out, byte);
                        first = false;
                    }
                    out += ']';
                    break;
                }
                case Json::value_t::array:
                    out += '[';
                    open.push_back({node, 0});
                    break;
                case Json::value_t::object:
                    out += '{';
                    open.push_back({node, 0});
                    break;
            }
            // Closing a container goes round the loop without choosing a node; without this reset
            // the last one would be written again.
            node = nullptr;
        }
        if (open.empty()) return;
        // The reference stays good to the end of the pass, since children are pushed at the start
        // of the next one.
        Open& top = open.back();
        const bool is_object = top.node->is_object();
        // An empty container gets here with next at 0 and is closed at once, giving {} or [].
        if (top.next == top.node->size()) {
            out += is_object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != 0) out += ',';
        if (is_object) {
            // ordered_json keeps an object's entries in a vector in insertion order, so stepping
            // to an index takes constant time.
            const auto& entry = *(top.node->get_ref<const Json::object_t&>().begin() +
                                  static_cast<std::ptrdiff_t>(top.next));
            append_string(out, entry.first);
            out += ':';
            node = &entry.second;
        } else {
            node = &top.node->get_ref<const Json::array_t&>()[top.next];
        }
        ++top.next;
    }
}

std::string value_text(const Json& value) {
    std::string out;
    append_value_text(out, value);
    return out;
}

namespace detail {

// Recurses one call per nesting level and moves strings and keys out of content, which is not to
// be used afterwards.
Json json_from_content(Content&& content) {
    switch (content.kind) {
        case TokenKind::null: return nullptr;
        case TokenKind::boolean: return content.boolean;
        case TokenKind::unsigned_integer: return content.unsigned_value;
        case TokenKind::signed_integer: return content.signed_value;
        case TokenKind::floating: return content.float_value;
        case TokenKind::string: return std::move(content.text);
        case TokenKind::array: {
            Json out = Json::array();
            for (Content& item : content.items) out.push_back(json_from_content(std::move(item)));
            return out;
        }
        case TokenKind::object: break;
    }
    Json out = Json::object();
    for (ContentEntry& entry : content.entries) {
        // Indexing adds a new key at the end but finds an existing one, so {"k":1,"j":2,"k":3}
        // becomes {"k":3,"j":2}.
        out[std::move(entry.key)] = json_from_content(std::move(entry.value));
    }
    return out;
}

// An empty result means no fault. For command "land", key "id" and an empty object it is "command
// land missing required key id".
std::string argument_fault(std::string_view command, std::string_view key, const Json& payload) {
    std::string fault = "command ";
    fault += command;
    if (key.empty()) return fault + " has an argument with no name with a non-optional value";
    // find gives end() on a payload that is not an object, so that case is reported as a missing
    // key too. A key present with null counts as found.
    if (payload.find(std::string(key)) != payload.end()) return {};
    fault += " missing required key ";
    fault += key;
    return fault;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += detail;
    return out;
}

}  // namespace detail
}  // namespace vantor::record
