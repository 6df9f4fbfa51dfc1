/*
 * Parses JSON straight from a byte view as the caller asks for it, moving a single index forward
 * and never back. take_value reads a scalar or opens a container; an opened container pushes a
 * Frame, next_key or next_element steps through it, and the step that meets the closing bracket
 * pops the frame. A key's colon stays pending in its frame until begin_value runs for the value.
 * The first fault sets failed_ and fills error_ with message, path, line and column; later reads
 * then return false, so callers can simply pass false upward.
 */
#include "record/body_source.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "text/utf8.hpp"

namespace vantor::record {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number text that the float parser found out of range is too large (rather
// than too small, which reads as zero).
bool magnitude_overflows(std::string_view text) {
    // Counts where the first nonzero digit stands relative to the decimal point, then adds the
    // exponent. 1e400 gives 1 + 400, above zero, so it is too large; 0.001e-400 gives -2 - 400, so
    // it is too small. The sign is enough, because the parser has already found the value outside
    // the range of a double.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long magnitude = 0;
    bool nonzero = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') nonzero = true;
        if (nonzero) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (text[i] != '0') nonzero = true;
            if (!nonzero) --magnitude;
        }
    }
    // With only zero digits the value is zero, whatever the exponent says.
    if (!nonzero) return false;
    long long exponent = 0;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Further digits are dropped once the exponent reaches a million, so it stays below
            // ten million and cannot overflow however long the text is.
            if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
    }
    return magnitude + (negative_exponent ? -exponent : exponent) > 0;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; parse_string rules both out before
// calling. For example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Returns names.size() when nothing matches, so callers must compare before using the index.
std::size_t find_name(std::span<const std::string_view> names, std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    return names.size();
}

}  // namespace

bool BodySource::take(Token& token) { return take_value(token, true); }

bool BodySource::take_scalar(Token& token) { return take_value(token, false); }

// With enter_container false, a container is only reported by its kind: its bracket stays unread
// and no frame is pushed. That lets a caller name the type it found without walking into it.
bool BodySource::take_value(Token& token, bool enter_container) {
    token = Token{};
    if (!begin_value()) return false;
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing a value", Where::next);
    switch (peek()) {
        case 'n':
            ++index_;
            token.kind = TokenKind::null;
            return parse_ident("ull");
        case 't':
            ++index_;
            token.kind = TokenKind::boolean;
            token.boolean = true;
            return parse_ident("rue");
        case 'f':
            ++index_;
            token.kind = TokenKind::boolean;
            return parse_ident("alse");
        case '"':
            ++index_;
            if (!parse_string(scratch_)) return false;
            token.kind = TokenKind::string;
            // The view points into scratch_, so it holds only until the next string value is
            // parsed. Keys do not disturb it, since they are stored in their frame.
            token.text = scratch_;
            return true;
        case '[':
            token.kind = TokenKind::array;
            return !enter_container || enter(false);
        case '{':
            token.kind = TokenKind::object;
            return !enter_container || enter(true);
        default:
            if (peek() == '-' || is_digit(peek())) return parse_number(token);
            return syntax("expected value", Where::next);
    }
}

// When the value is not null, only the colon and blanks are consumed, so the caller can go on to
// read the value with take. End of input also returns true here and is left for that next read to
// report.
bool BodySource::take_null(bool& was_null) {
    was_null = false;
    if (!begin_value()) return false;
    skip_blanks();
    if (at_end() || peek() != 'n') return true;
    ++index_;
    was_null = true;
    return parse_ident("ull");
}

bool BodySource::enter(bool object) {
    // The count starts at 128 and the check comes after the decrement, so 127 nested containers
    // open and the 128th fails.
    if (--depth_ == 0) return syntax("recursion limit exceeded", Where::next);
    ++index_;
    Frame frame;
    frame.object = object;
    // Decided once, on entry, so the frame stays out of error paths for its whole life if it was
    // opened inside a skipped value.
    frame.tracked = silent_ == 0;
    frames_.push_back(std::move(frame));
    return true;
}

// Gives back the level that opening the container took; without this, siblings would use up the
// nesting budget as if they were nested.
void BodySource::leave() {
    frames_.pop_back();
    ++depth_;
}

// The colon after a key is read when its value is, so that a duplicate key is reported
// before a malformed colon, as a record reader sees them.
bool BodySource::begin_value() {
    if (failed_) return false;
    // Does nothing for array elements, for the outermost value, or when the colon has already been
    // read. This is why take can safely follow take_null on the same value.
    if (frames_.empty() || !frames_.back().colon_pending) return true;
    skip_blanks();
    // The record anchor leaves this key out of the path: a missing colon is a fault of the object,
    // not of the key's value.
    if (at_end()) return syntax("EOF while parsing an object", Where::next, Anchor::record);
    if (peek() != ':') return syntax("expected `:`", Where::next, Anchor::record);
    ++index_;
    frames_.back().colon_pending = false;
    return true;
}

void BodySource::skip_blanks() {
    while (!at_end()) {
        const char c = peek();
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
        ++index_;
    }
}

// Returns true with more false when the object closes, and false only on a fault. The key view
// points into the frame: the next key overwrites it, and entering a nested container may move the
// frames, so copy the key if it is needed after its value is read.
bool BodySource::next_key(bool& more, std::string_view& key) {
    more = false;
    if (failed_) return false;
    Frame& frame = frames_.back();
    // Until a new key has been read, faults belong to the object itself and not to the previous
    // member.
    frame.in_segment = false;
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing an object", Where::next);
    char c = peek();
    if (c == '}') {
        ++index_;
        leave();
        return true;
    }
    // A comma is required before every member but the first, and a closing brace right after that
    // comma is a fault of its own.
    if (!frame.first) {
        if (c != ',') return syntax("expected `,` or `}`", Where::next);
        ++index_;
        skip_blanks();
        if (at_end()) return syntax("EOF while parsing a value", Where::next);
        c = peek();
        if (c == '}') return syntax("trailing comma", Where::next);
    }
    frame.first = false;
    if (c != '"') return syntax("key must be a string", Where::next);
    ++index_;
    if (!parse_string(frame.key)) return false;
    // The colon is left for begin_value, which runs when the value is asked for.
    frame.colon_pending = true;
    frame.in_segment = true;
    key = frame.key;
    more = true;
    return true;
}

// Follows the same contract as next_key: true with more false means that the array has closed and
// its frame is gone.
bool BodySource::next_element(bool& more) {
    more = false;
    if (failed_) return false;
    Frame& frame = frames_.back();
    frame.in_segment = false;
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing a list", Where::next);
    if (peek() == ']') {
        ++index_;
        leave();
        return true;
    }
    if (!frame.first) {
        if (peek() != ',') return syntax("expected `,` or `]`", Where::next);
        ++index_;
        skip_blanks();
        if (at_end()) return syntax("EOF while parsing a value", Where::next);
        if (peek() == ']') return syntax("trailing comma", Where::next);
        // The index moves on only after a comma, so the first element keeps 0. In [5, x] the fault
        // at x carries index 1.
        ++frame.index;
    }
    frame.first = false;
    frame.in_segment = true;
    more = true;
    return true;
}

// Call this after the last expected element has been read. Anything but the closing bracket is a
// fault: with two elements expected, [1,2,] gives "trailing comma" and [1,2,3] gives "trailing
// characters".
bool BodySource::close_fixed_array(std::size_t /*declared*/) {
    if (failed_) return false;
    frames_.back().in_segment = false;
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing a list", Where::next);
    if (peek() == ']') {
        ++index_;
        leave();
        return true;
    }
    if (peek() == ',') {
        ++index_;
        skip_blanks();
        if (!at_end() && peek() == ']') return syntax("trailing comma", Where::next);
    }
    return syntax("trailing characters", Where::next);
}

// The skipped value is still parsed in full, so malformed JSON inside it is reported. Frames
// opened meanwhile are untracked, so a fault inside [1, x] under key "a" has the path a, without
// the index.
bool BodySource::skip_value() {
    ++silent_;
    const bool ok = skip_current();
    --silent_;
    return ok;
}

bool BodySource::skip_current() {
    Token token;
    if (!take(token)) return false;
    bool more = false;
    if (token.kind == TokenKind::array) {
        while (next_element(more) && more) {
            if (!skip_current()) return false;
        }
        // The loop ends both when the container closes and when a step fails; failed_ tells the
        // two apart.
        return !failed_;
    }
    if (token.kind == TokenKind::object) {
        std::string_view key;
        while (next_key(more, key) && more) {
            if (!skip_current()) return false;
        }
        return !failed_;
    }
    return true;
}

// Copies the next value into a tree that owns its text, so it outlives the token and key views.
// Repeated keys are kept as separate entries in document order.
bool BodySource::capture(Content& out) {
    Token token;
    if (!take(token)) return false;
    out.kind = token.kind;
    out.boolean = token.boolean;
    out.unsigned_value = token.unsigned_value;
    out.signed_value = token.signed_value;
    out.float_value = token.float_value;
    bool more = false;
    switch (token.kind) {
        case TokenKind::string:
        // For a float the text is its original spelling, so digits lost in the double remain
        // available.
        case TokenKind::floating: out.text.assign(token.text); return true;
        case TokenKind::array:
            while (next_element(more) && more) {
                if (!capture(out.items.emplace_back())) return false;
            }
            return !failed_;
        case TokenKind::object: {
            std::string_view key;
            while (next_key(more, key) && more) {
                ContentEntry& entry = out.entries.emplace_back();
                // The key must be copied before the nested capture, which can overwrite or move
                // what the view points to.
                entry.key.assign(key);
                if (!capture(entry.value)) return false;
            }
            return !failed_;
        }
        default: return true;
    }
}

bool BodySource::capture(nlohmann::ordered_json& out) {
    Token token;
    if (!take(token)) return false;
    bool more = false;
    switch (token.kind) {
        case TokenKind::null: out = nullptr; return true;
        case TokenKind::boolean: out = token.boolean; return true;
        case TokenKind::unsigned_integer: out = token.unsigned_value; return true;
        case TokenKind::signed_integer: out = token.signed_value; return true;
        case TokenKind::floating: out = token.float_value; return true;
        case TokenKind::string: out = std::string(token.text); return true;
        case TokenKind::array:
            out = nlohmann::ordered_json::array();
            while (next_element(more) && more) {
                nlohmann::ordered_json element;
                if (!capture(element)) return false;
                out.push_back(std::move(element));
            }
            return !failed_;
        case TokenKind::object: {
            out = nlohmann::ordered_json::object();
            // The entries are appended to the underlying vector directly, because inserting
            // through the ordered map would search all earlier keys each time.
            auto& entries = out.get_ref<nlohmann::ordered_json::object_t&>();
            // Repeated keys keep their first place; an index keeps large objects linear.
            std::unordered_map<std::string, std::size_t> places;
            std::string_view key;
            while (next_key(more, key) && more) {
                std::string name(key);
                nlohmann::ordered_json value;
                if (!capture(value)) return false;
                // entries.size() is the index that a new entry is about to take. For a known key
                // nothing is inserted, and place leads to the index stored earlier.
                const auto [place, fresh] = places.try_emplace(name, entries.size());
                if (fresh) {
                    entries.emplace_back(std::move(name), std::move(value));
                } else {
                    (entries.begin() + static_cast<std::ptrdiff_t>(place->second))->second = std::move(value);
                }
            }
            return !failed_;
        }
    }
    return true;
}

bool BodySource::read_unit_variant(std::span<const std::string_view> names, std::size_t& index) {
    if (!begin_value()) return false;
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing a value", Where::next);
    if (peek() == '"') {
        ++index_;
        if (!parse_string(scratch_)) return false;
        index = find_name(names, scratch_);
        if (index == names.size()) {
            return fail(message::unknown_variant(scratch_, {names.begin(), names.end()}), Anchor::value);
        }
        return true;
    }
    if (peek() != '{') return syntax("expected value", Where::next);
    // The object form {"<value>": null}; the enumeration keeps the path of its key.
    if (--depth_ == 0) return syntax("recursion limit exceeded", Where::next);
    ++index_;
    Frame frame;
    frame.object = true;
    frame.tracked = false;
    frames_.push_back(std::move(frame));
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing a value", Where::next);
    if (peek() != '"') {
        // The token is read only so that the message can name the type found. If that read fails,
        // its own syntax fault stands, because only the first fault is kept.
        Token token;
        if (!take_value(token, false)) return false;
        return fail(message::invalid_type(found_text(token), "variant identifier"), Anchor::value);
    }
    ++index_;
    if (!parse_string(scratch_)) return false;
    index = find_name(names, scratch_);
    if (index == names.size()) {
        return fail(message::unknown_variant(scratch_, {names.begin(), names.end()}), Anchor::value);
    }
    // Marks the colon as unread, so that take_null consumes it through begin_value.
    frames_.back().colon_pending = true;
    bool was_null = false;
    if (!take_null(was_null)) return false;
    // take_null has consumed the colon but not the value, so the offending value can still be read
    // here for the message.
    if (!was_null) {
        Token token;
        if (!take_value(token, false)) return false;
        return fail(message::invalid_type(found_text(token), "unit"), Anchor::value);
    }
    skip_blanks();
    if (at_end()) return syntax("EOF while parsing an object", Where::consumed);
    if (peek() != '}') return syntax("expected value", Where::consumed);
    ++index_;
    leave();
    return true;
}

// Records a fault in the meaning of the data, at the point just past the bytes read so far. It
// always returns false, so readers can return its result directly, and it keeps an earlier fault
// if there is one.
bool BodySource::fail(std::string message, Anchor anchor) {
    if (failed_) return false;
    failed_ = true;
    error_.fault = BodyFault::data;
    error_.message = std::move(message);
    error_.path = path(anchor);
    position(index_, error_);
    return false;
}

// Call this once the outermost value has been read completely; otherwise its unread rest counts as
// trailing characters.
bool BodySource::finish() {
    if (failed_) return false;
    skip_blanks();
    if (!at_end()) return syntax("trailing characters", Where::next);
    return true;
}

// The caller has already consumed the first letter. Input ending in "nul" is an end-of-input
// fault, while "nulx" fails with the x counted in the column.
bool BodySource::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return syntax("EOF while parsing a value", Where::consumed);
        if (bytes_[index_++] != expected) return syntax("expected ident", Where::consumed);
    }
    return true;
}

bool BodySource::parse_number(Token& token) {
    const std::size_t start = index_;
    const bool negative = peek() == '-';
    if (negative) ++index_;
    if (at_end()) return syntax("EOF while parsing a value", Where::consumed);
    const char lead = bytes_[index_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    // A zero must stand alone before a point or exponent: 0.5 is read, 01 is refused.
    if (lead == '0') {
        if (!at_end() && is_digit(peek())) return syntax("invalid number", Where::next);
    } else if (lead >= '1' && lead <= '9') {
        significand = static_cast<std::uint64_t>(lead - '0');
        for (; !at_end() && is_digit(peek()); ++index_) {
            // The test is made before multiplying, so the significand never wraps:
            // 18446744073709551615 still fits, and a last digit of 6 turns the number into a
            // float. The remaining digits are consumed either way.
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Past 64 bits the integer is read as a float, as JSON readers do.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) is_float = true;
            if (!is_float) significand = significand * 10 + digit;
        }
    } else {
        return syntax("invalid number", Where::consumed);
    }
    if (!at_end() && peek() == '.') {
        ++index_;
        is_float = true;
        if (at_end()) return syntax("EOF while parsing a value", Where::next);
        if (!is_digit(peek())) return syntax("invalid number", Where::next);
        while (!at_end() && is_digit(peek())) ++index_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++index_;
        is_float = true;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++index_;
        if (at_end()) return syntax("EOF while parsing a value", Where::consumed);
        if (!is_digit(bytes_[index_++])) return syntax("invalid number", Where::consumed);
        while (!at_end() && is_digit(peek())) ++index_;
    }
    // The magnitude of the smallest 64-bit signed integer is one more than the largest positive
    // one can hold. It is therefore matched on its own below instead of being cast and negated,
    // and anything more negative is read as a float.
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    // The number's own spelling, for readers that keep the digits of big integers.
    token.text = bytes_.substr(start, index_ - start);
    if (!is_float && !negative) {
        token.kind = TokenKind::unsigned_integer;
        token.unsigned_value = significand;
        return true;
    }
    // "-0" is the float -0.0, the one negative integer text without an integer value.
    if (!is_float && significand != 0 && significand <= most_negative) {
        token.kind = TokenKind::signed_integer;
        token.signed_value = significand == most_negative
                                 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(significand);
        return true;
    }
    const std::string_view text = token.text;
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves value unchanged here and does not say which end of the range was passed.
    // 1e400 becomes a fault, while 1e-400 reads as zero with its sign kept.
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude_overflows(text)) return syntax("number out of range", Where::consumed);
        value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc{}) {
        return syntax("invalid number", Where::consumed);
    }
    token.kind = TokenKind::floating;
    token.float_value = value;
    return true;
}

bool BodySource::parse_hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return syntax("EOF while parsing a string", Where::consumed);
        const char c = bytes_[index_++];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return syntax("invalid escape", Where::consumed);
        }
        out = out * 16 + digit;
    }
    return true;
}

// Decodes up to the closing quote; the caller has consumed the opening one. Plain bytes are copied
// in runs, and each pass of the loop then handles the one byte that ended the run: a quote, a
// backslash or a control character.
bool BodySource::parse_string(std::string& out) {
    out.clear();
    for (;;) {
        const std::size_t run = index_;
        while (!at_end()) {
            // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
            // and pass for control characters.
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        out.append(bytes_.substr(run, index_ - run));
        if (at_end()) return syntax("EOF while parsing a string", Where::consumed);
        const auto c = static_cast<unsigned char>(bytes_[index_++]);
        if (c == '"') {
            // UTF-8 is checked once over the whole decoded text, so a bad sequence is reported at
            // the closing quote and not where it occurs.
            if (!text::is_valid_utf8(out)) return syntax("invalid unicode code point", Where::consumed);
            return true;
        }
        if (c < 0x20) {
            return syntax("control character (\\u0000-\\u001F) found while parsing a string",
                          Where::consumed);
        }
        if (at_end()) return syntax("EOF while parsing a string", Where::consumed);
        switch (bytes_[index_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned first = 0;
                if (!parse_hex4(first)) return false;
                // A low surrogate is valid only as the second half of a pair, so it cannot come
                // first.
                if (first >= 0xDC00 && first <= 0xDFFF) {
                    return syntax("lone leading surrogate in hex escape", Where::consumed);
                }
                std::uint32_t cp = first;
                if (first >= 0xD800 && first <= 0xDBFF) {
                    for (char expected : {'\\', 'u'}) {
                        if (at_end()) return syntax("EOF while parsing a string", Where::consumed);
                        if (bytes_[index_++] != expected) {
                            return syntax("unexpected end of hex escape", Where::consumed);
                        }
                    }
                    unsigned second = 0;
                    if (!parse_hex4(second)) return false;
                    if (second < 0xDC00 || second > 0xDFFF) {
                        return syntax("lone leading surrogate in hex escape", Where::consumed);
                    }
                    // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200,
                    // which is 0x1F600.
                    cp = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return syntax("invalid escape", Where::consumed);
        }
    }
}

// Records a fault in the JSON text itself; like fail, it keeps the first fault and always returns
// false.
bool BodySource::syntax(std::string_view message, Where where, Anchor anchor) {
    if (failed_) return false;
    failed_ = true;
    // The kind of fault is taken from the message, so the wording matters: an end-of-input message
    // must begin with "EOF", and no other message may.
    error_.fault = message.starts_with("EOF") ? BodyFault::end_of_input : BodyFault::syntax;
    error_.message = std::string(message);
    error_.path = path(anchor);
    // Where::next counts the unread offending byte as well, capped at the end of the input. In
    // {"a" 1} the missing colon is found with five bytes consumed, so the column is 6.
    position(where == Where::next ? std::min(bytes_.size(), index_ + 1) : index_, error_);
    return false;
}

// Builds the path from the outermost frame inward, using frames that are tracked and currently
// inside a member or element.
std::vector<PathSegment> BodySource::path(Anchor anchor) const {
    std::vector<PathSegment> out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame& frame = frames_[i];
        if (!frame.tracked || !frame.in_segment) continue;
        // The record anchor drops the innermost segment, so the path names the container and not
        // the member being read.
        if (anchor == Anchor::record && i + 1 == frames_.size()) continue;
        PathSegment segment;
        if (frame.object) {
            segment.kind = PathSegment::Kind::key;
            segment.key = frame.key;
        } else {
            segment.kind = PathSegment::Kind::index;
            segment.index = frame.index;
        }
        out.push_back(std::move(segment));
    }
    return out;
}

// Lines count from 1; the column counts the bytes of the line up to the point.
void BodySource::position(std::size_t at, BodyError& error) const {
    // Only the bytes before the point are scanned, and this runs only when a fault is recorded, so
    // normal reading need not count lines. For a fault at offset 4 whose last newline is at offset
    // 1, the line starts at 2 and the column is 2.
    const std::string_view before = bytes_.substr(0, at);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < line_start; ++i) {
        if (before[i] == '\n') ++lines;
    }
    error.line = lines;
    error.column = at - line_start;
}

}  // namespace vantor::record
