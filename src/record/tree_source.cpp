/*
 * Walks a value tree in memory as a stream of tokens, with one algorithm for parsed JSON and for
 * buffered content; a traits struct per node type hides how each stores its children. One pointer
 * marks the value due next, and a stack of frames marks the open containers and their next child.
 * Stepping to a key or element sets the pointer, and consuming the value clears it. The first
 * failure sticks. The tree is borrowed, so it must stay alive and unchanged during the walk.
 */
#include "record/tree_source.hpp"

#include "record/errors.hpp"

namespace vantor::record {
namespace {

using Json = nlohmann::ordered_json;

// Parsed values nest at most as deep as the body reader allows; deeper ones built by hand
// are refused rather than copied without bound.
constexpr std::size_t depth_limit = 128;

// How each kind of tree is walked.
template <class Node>
struct Access;

template <>
struct Access<Json> {
    static constexpr bool buffered = false;

    static Token token(const Json& node) {
        Token token;
        switch (node.type()) {
            case Json::value_t::boolean:
                token.kind = TokenKind::boolean;
                token.boolean = node.get_ref<const Json::boolean_t&>();
                break;
            case Json::value_t::number_unsigned:
                token.kind = TokenKind::unsigned_integer;
                token.unsigned_value = node.get_ref<const Json::number_unsigned_t&>();
                break;
            // The signed storage type can hold a value of zero or more, for instance when built
            // from an int, so the sign picks the kind: 5 becomes unsigned_integer, -5
            // signed_integer.
            case Json::value_t::number_integer: {
                const auto value = node.get_ref<const Json::number_integer_t&>();
                if (value >= 0) {
                    token.kind = TokenKind::unsigned_integer;
                    token.unsigned_value = static_cast<std::uint64_t>(value);
                } else {
                    token.kind = TokenKind::signed_integer;
                    token.signed_value = value;
                }
                break;
            }
            case Json::value_t::number_float:
                token.kind = TokenKind::floating;
                token.float_value = node.get_ref<const Json::number_float_t&>();
                break;
            case Json::value_t::string:
                token.kind = TokenKind::string;
                token.text = node.get_ref<const Json::string_t&>();
                break;
            case Json::value_t::array:
            case Json::value_t::binary: token.kind = TokenKind::array; break;
            case Json::value_t::object: token.kind = TokenKind::object; break;
            default: token.kind = TokenKind::null; break;
        }
        return token;
    }
    // A binary node is reported as an array, but element() can index only a real array; size 0
    // makes next_element end before it gets there.
    static std::size_t size(const Json& node) { return node.is_binary() ? 0 : node.size(); }
    static std::string_view key(const Json& node, std::size_t i) {
        return entry(node, i).first;
    }
    static const Json& value(const Json& node, std::size_t i) { return entry(node, i).second; }
    static const Json& element(const Json& node, std::size_t i) {
        return node.get_ref<const Json::array_t&>()[i];
    }

private:
    static const Json::object_t::value_type& entry(const Json& node, std::size_t i) {
        return *(node.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
    }
};

template <>
struct Access<Content> {
    static constexpr bool buffered = true;

    static Token token(const Content& node) {
        Token token;
        token.kind = node.kind;
        token.boolean = node.boolean;
        token.unsigned_value = node.unsigned_value;
        token.signed_value = node.signed_value;
        token.float_value = node.float_value;
        token.text = node.text;
        return token;
    }
    // Passed elements count too, so that a length error names the whole array: 2 kept items and 3
    // passed give 5.
    static std::size_t size(const Content& node) {
        return node.kind == TokenKind::object ? node.entries.size() : node.items.size() + node.passed_items;
    }
    static std::string_view key(const Content& node, std::size_t i) { return node.entries[i].key; }
    static const Content& value(const Content& node, std::size_t i) { return node.entries[i].value; }
    // Passed elements are only counted; a reader never reaches them, and would see null.
    static const Content& element(const Content& node, std::size_t i) {
        static const Content passed;
        return i < node.items.size() ? node.items[i] : passed;
    }
};

// Gives the first match, or names.size() for a name not in the list, which callers must test for.
std::size_t name_index(std::span<const std::string_view> names, std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return names.size();
}

}  // namespace

// Consumes scalars only: an array or object is reported by its kind but stays current and
// unopened, so the caller can still take it or look inside.
template <class Node>
bool TreeSource<Node>::take_scalar(Token& token) {
    token = Token{};
    if (failed_) return false;
    if (current_ == nullptr) return fail("no value to read", Anchor::value);
    token = Access<Node>::token(*current_);
    if (token.kind != TokenKind::array && token.kind != TokenKind::object) current_ = nullptr;
    return true;
}

template <class Node>
bool TreeSource<Node>::take(Token& token) {
    const Node* node = current_;
    if (!take_scalar(token)) return false;
    current_ = nullptr;
    if (token.kind == TokenKind::array || token.kind == TokenKind::object) {
        frames_.push_back(Frame{node, 0});
    }
    return true;
}

// A value that is not null stays current for the next call, and having no current value is no
// failure here.
template <class Node>
bool TreeSource<Node>::take_null(bool& was_null) {
    was_null = false;
    if (failed_) return false;
    if (current_ != nullptr && Access<Node>::token(*current_).kind == TokenKind::null) {
        was_null = true;
        current_ = nullptr;
    }
    return true;
}

template <class Node>
bool TreeSource<Node>::next_key(bool& more, std::string_view& key) {
    more = false;
    if (failed_) return false;
    Frame& frame = frames_.back();
    // The call that finds no child left closes the container, so a reader must not step again once
    // more is false: the top frame is then the parent's, or there is none.
    if (frame.next >= Access<Node>::size(*frame.node)) {
        frames_.pop_back();
        return true;
    }
    key = Access<Node>::key(*frame.node, frame.next);
    current_ = &Access<Node>::value(*frame.node, frame.next);
    // Advanced before the value is read, so skip_value only has to drop the pointer, however large
    // the value.
    ++frame.next;
    more = true;
    return true;
}

template <class Node>
bool TreeSource<Node>::next_element(bool& more) {
    more = false;
    if (failed_) return false;
    Frame& frame = frames_.back();
    if (frame.next >= Access<Node>::size(*frame.node)) {
        frames_.pop_back();
        return true;
    }
    current_ = &Access<Node>::element(*frame.node, frame.next);
    ++frame.next;
    more = true;
    return true;
}

// For a reader that stops after its declared elements instead of stepping until more is false, so
// the frame is still open here. With 2 declared and 3 present, next is 2 and the failure names
// length 3.
template <class Node>
bool TreeSource<Node>::close_fixed_array(std::size_t declared) {
    if (failed_) return false;
    const Frame frame = frames_.back();
    const std::size_t total = Access<Node>::size(*frame.node);
    if (frame.next >= total) {
        frames_.pop_back();
        return true;
    }
    if constexpr (Access<Node>::buffered) {
        return fail(message::invalid_length(total, message::elements_in_sequence(declared)),
                    Anchor::value);
    } else {
        return fail(message::invalid_length(total, "fewer elements in array"), Anchor::value);
    }
}

template <class Node>
bool TreeSource<Node>::skip_value() {
    if (failed_) return false;
    current_ = nullptr;
    return true;
}

template <class Node>
bool TreeSource<Node>::capture(Content& out) {
    if (failed_) return false;
    if (current_ == nullptr) return fail("no value to read", Anchor::value);
    const Node& node = *current_;
    current_ = nullptr;
    // Containers already open count towards the limit, so a capture deep inside a tree gets no
    // fresh allowance.
    return capture_node(node, out, frames_.size() + 1);
}

// Copies the node and its children by recursion. Children are appended without clearing, so out
// must come in empty, and after a failure it holds a partial copy.
template <class Node>
bool TreeSource<Node>::capture_node(const Node& node, Content& out, std::size_t depth) {
    const Token token = Access<Node>::token(node);
    out.kind = token.kind;
    out.boolean = token.boolean;
    out.unsigned_value = token.unsigned_value;
    out.signed_value = token.signed_value;
    out.float_value = token.float_value;
    out.text.assign(token.text);
    // Scalars return before the depth test: a scalar at depth 128 is accepted, while even an empty
    // array there is refused.
    if (token.kind != TokenKind::array && token.kind != TokenKind::object) return true;
    if (depth >= depth_limit) return fail("recursion limit exceeded", Anchor::value);
    const std::size_t size = Access<Node>::size(node);
    for (std::size_t i = 0; i < size; ++i) {
        if (token.kind == TokenKind::array) {
            if (!capture_node(Access<Node>::element(node, i), out.items.emplace_back(), depth + 1)) {
                return false;
            }
        } else {
            ContentEntry& entry = out.entries.emplace_back();
            entry.key.assign(Access<Node>::key(node, i));
            if (!capture_node(Access<Node>::value(node, i), entry.value, depth + 1)) return false;
        }
    }
    return true;
}

// Reads "a" or {"a": null} as the variant a and sets index to its place in names. The object form
// is examined in place without pushing a frame, since only its single entry matters.
template <class Node>
bool TreeSource<Node>::read_unit_variant(std::span<const std::string_view> names,
                                         std::size_t& index, std::string_view mistyped) {
    Token token;
    const Node* node = current_;
    if (!take_scalar(token)) return false;
    current_ = nullptr;
    std::string_view name;
    if (token.kind == TokenKind::string) {
        name = token.text;
    } else if (token.kind == TokenKind::object) {
        if (Access<Node>::size(*node) != 1) {
            return fail(message::invalid_value("map", "map with a single key"), Anchor::value);
        }
        name = Access<Node>::key(*node, 0);
        const Node& unit = Access<Node>::value(*node, 0);
        const Token inner = Access<Node>::token(unit);
        const bool empty_object = inner.kind == TokenKind::object && Access<Node>::size(unit) == 0;
        // Buffered content also takes {"a": {}} as a unit; parsed JSON takes only null.
        if (inner.kind != TokenKind::null && !(Access<Node>::buffered && empty_object)) {
            // The name is checked before the payload is blamed, so {"b": 1} with an undeclared b
            // fails as an unknown variant, not as a wrong type.
            index = name_index(names, name);
            if (index == names.size()) {
                return fail(message::unknown_variant(name, {names.begin(), names.end()}), Anchor::value);
            }
            return fail(message::invalid_type(found_text(inner), "unit"), Anchor::value);
        }
    } else {
        return fail(message::invalid_type(found_text(token), mistyped.empty() ? "string or map" : mistyped),
                    Anchor::value);
    }
    index = name_index(names, name);
    if (index == names.size()) {
        return fail(message::unknown_variant(name, {names.begin(), names.end()}), Anchor::value);
    }
    return true;
}

template <class Node>
bool TreeSource<Node>::accepts_variant_index() const {
    return Access<Node>::buffered;
}

template <class Node>
bool TreeSource<Node>::fail(std::string message, Anchor /*anchor*/) {
    // Later failures are dropped, so the message stays that of the first cause. False comes back
    // either way, which lets callers return the result of fail directly.
    if (failed_) return false;
    failed_ = true;
    message_ = std::move(message);
    return false;
}

// The header declares these two instantiations extern and the bodies live here, so another node
// type needs its own Access and a line here.
template class TreeSource<Json>;
template class TreeSource<Content>;

}  // namespace vantor::record
