/*
 * Carries out the writer's calls for three targets: compact text, indented text and a tree of JSON
 * values. The compact sink gathers short pieces in a fixed buffer and sends long ones, or ones it
 * must escape, straight to the string once the buffer is emptied; need_comma_ carries the pending
 * separator across both routes. The indented sink keeps one flag per open container, and the tree
 * sink keeps pointers to the open containers plus the key awaiting its value. They check no
 * nesting, so the caller must pair begin with end and give a key before a member's value.
 */
#include "record/sinks.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "record/json_text.hpp"
#include "record/record.hpp"
#include "text/base64.hpp"

namespace vantor::record {

using Json = nlohmann::ordered_json;

// Rewinding the cursor makes the whole buffer free again; with nothing buffered this appends an
// empty range.
void TextSink::flush() {
    out_.append(buffer_, cursor_);
    cursor_ = buffer_;
}

// The flush must come first, or the direct piece would land ahead of text still in the buffer. The
// flag is left false, so a value after a key gets no comma; callers that wrote a whole value set
// it again.
void TextSink::separate_in_text() {
    flush();
    if (need_comma_) out_ += ',';
    need_comma_ = false;
}

// Reached from quoted() when the text plus two quotes and the trailing character no longer fits
// below 4096 bytes, so from 4093 bytes of text upwards.
void TextSink::quoted_in_text(std::string_view plain_text, char after) {
    separate_in_text();
    out_ += '"';
    out_ += plain_text;
    out_ += '"';
    if (after != '\0') out_ += after;
}

void TextSink::key(std::string_view key) {
    if (plain_ascii(key)) {
        quoted(key, ':');
    } else {
        // An escaped key has no length known beforehand, so it bypasses the buffer.
        separate_in_text();
        append_string(out_, key);
        out_ += ':';
    }
}

// Four bytes are asked for, and room() keeps a fifth for the comma that separated() may store in
// front.
void TextSink::null() {
    put(separated(4), "null");
    need_comma_ = true;
}

void TextSink::boolean(bool value) {
    put(separated(5), value ? "true" : "false");
    need_comma_ = true;
}

void TextSink::unsigned_integer(std::uint64_t value) {
    // The writer returns the end of the digits, which becomes the new cursor; kMaxNumberBytes has
    // to bound the longest spelling, because nothing checks the room afterwards.
    cursor_ = write_unsigned(separated(kMaxNumberBytes), value);
    need_comma_ = true;
}

void TextSink::signed_integer(std::int64_t value) {
    cursor_ = write_signed(separated(kMaxNumberBytes), value);
    need_comma_ = true;
}

void TextSink::float64(double value) {
    cursor_ = write_float(separated(kMaxNumberBytes), value);
    need_comma_ = true;
}

void TextSink::float32(float value) {
    cursor_ = write_float(separated(kMaxNumberBytes), value);
    need_comma_ = true;
}

void TextSink::string(std::string_view value) {
    if (plain_ascii(value)) {
        quoted(value, '\0');
    } else {
        separate_in_text();
        append_string(out_, value);
    }
    need_comma_ = true;
}

// Base64 needs no escaping, so it is encoded in place between the quotes.
void TextSink::base64(std::span<const std::uint8_t> bytes) {
    separate_in_text();
    // Grows the string at most once: 5 bytes encode to 8 characters, and the quotes make it 10.
    out_.reserve(out_.size() + text::base64_encoded_size(bytes.size()) + 2);
    out_ += '"';
    text::base64_append(out_, bytes);
    out_ += '"';
    need_comma_ = true;
}

void TextSink::number_text(std::string_view spelling) {
    // room() can serve only requests below the buffer size, so a longer run of digits goes
    // straight to the string.
    if (spelling.size() < kBufferBytes) {
        put(separated(spelling.size()), spelling);
    } else {
        separate_in_text();
        out_ += spelling;
    }
    need_comma_ = true;
}

void PrettyTextSink::new_line(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// A value inside an array starts its own line; after a key it follows on the key's line.
void PrettyTextSink::before_value() {
    // The key has already written the comma, line break and indent, so its value adds none and
    // only clears the flag.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container is the root and starts without a line break.
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    new_line(empty_.size());
}

void PrettyTextSink::begin_object() {
    // Has to run before the push, because it reads and clears the enclosing container's flag, not
    // the new one's.
    before_value();
    out_ += '{';
    empty_.push_back(true);
}

void PrettyTextSink::end_object() {
    // Read before the pop, which would expose the parent's flag. The size after the pop is the
    // parent's depth, so the closing brace lines up with the line that opened the object.
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) new_line(empty_.size());
    out_ += '}';
}

void PrettyTextSink::begin_array() {
    before_value();
    out_ += '[';
    empty_.push_back(true);
}

void PrettyTextSink::end_array() {
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) new_line(empty_.size());
    out_ += ']';
}

void PrettyTextSink::key(std::string_view key) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    new_line(empty_.size());
    append_string(out_, key);
    out_ += ": ";
    after_key_ = true;
}

void PrettyTextSink::null() {
    before_value();
    out_ += "null";
}

void PrettyTextSink::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void PrettyTextSink::unsigned_integer(std::uint64_t value) {
    before_value();
    append_unsigned(out_, value);
}

void PrettyTextSink::signed_integer(std::int64_t value) {
    before_value();
    append_signed(out_, value);
}

void PrettyTextSink::float64(double value) {
    before_value();
    append_float(out_, value);
}

void PrettyTextSink::float32(float value) {
    before_value();
    append_float(out_, value);
}

void PrettyTextSink::string(std::string_view value) {
    before_value();
    append_string(out_, value);
}

void PrettyTextSink::base64(std::span<const std::uint8_t> bytes) {
    before_value();
    out_ += '"';
    text::base64_append(out_, bytes);
    out_ += '"';
}

void PrettyTextSink::number_text(std::string_view spelling) {
    before_value();
    out_ += spelling;
}

void TextSink::json(const Json& value) {
    // The value is spelled directly into the string, so buffered text has to go out first.
    separate_in_text();
    append_value_text(out_, value);
    need_comma_ = true;
}

// Records have distinct keys, so entries are appended without the map's own search.
Json& ValueSink::place(Json value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return root_;
    }
    // The stored pointers stay good while siblings are added: a container grows only when it is
    // the innermost open one, and by then its earlier children have been closed and popped.
    Json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return container.back();
    }
    // ordered_json keeps its entries in a vector, so emplace_back skips the duplicate search; a
    // repeated key would be stored twice.
    auto& entries = container.get_ref<Json::object_t&>();
    entries.emplace_back(std::move(key_), std::move(value));
    key_.clear();
    return entries.back().second;
}

// The pointer is to the value as stored in its parent, not to the temporary, so later members land
// in the tree.
void ValueSink::begin_object() { open_.push_back(&place(Json::object())); }

void ValueSink::end_object() { open_.pop_back(); }

void ValueSink::begin_array() { open_.push_back(&place(Json::array())); }

void ValueSink::end_array() { open_.pop_back(); }

// Goes through valid_utf8 because nlohmann's dump() throws by default on a string that is not
// UTF-8; plain_key() can skip this, as its caller promises ASCII.
void ValueSink::key(std::string_view key) { key_ = valid_utf8(key); }

void ValueSink::plain_key(std::string_view key) { key_.assign(key.data(), key.size()); }

void ValueSink::null() { place(nullptr); }

void ValueSink::boolean(bool value) { place(value); }

void ValueSink::unsigned_integer(std::uint64_t value) { place(value); }

void ValueSink::signed_integer(std::int64_t value) { place(value); }

void ValueSink::float64(double value) {
    // JSON has no spelling for NaN or infinity, so they become null.
    if (std::isfinite(value)) {
        place(value);
    } else {
        place(nullptr);
    }
}

// The widening is exact but shows more digits: 0.1f becomes about 0.10000000149.
void ValueSink::float32(float value) { float64(static_cast<double>(value)); }

void ValueSink::string(std::string_view value) { place(valid_utf8(value)); }

void ValueSink::base64(std::span<const std::uint8_t> bytes) { place(text::base64_encode(bytes)); }

// Integers that fit stay integers; the rest (fractions, digits beyond 64 bits) become the
// nearest double, which is all a JSON value can hold.
void ValueSink::number_text(std::string_view spelling) {
    const char* first = spelling.data();
    const char* last = first + spelling.size();
    // "-0" is kept from the integer branch, where it would turn into 0 and lose its sign.
    if (spelling.find_first_of(".eE") == std::string_view::npos && spelling != "-0") {
        std::uint64_t unsigned_value = 0;
        // Unsigned goes first to cover values up to 18446744073709551615. from_chars takes no
        // minus sign for an unsigned type, so "-5" falls through to the signed attempt; r.ptr ==
        // last demands that the whole spelling was used.
        if (auto r = std::from_chars(first, last, unsigned_value); r.ec == std::errc{} && r.ptr == last) {
            place(unsigned_value);
            return;
        }
        std::int64_t signed_value = 0;
        if (auto r = std::from_chars(first, last, signed_value); r.ec == std::errc{} && r.ptr == last) {
            place(signed_value);
            return;
        }
    }
    // Also reached by integers too long for both attempts: 18446744073709551616 becomes the double
    // 2^64.
    double value = 0.0;
    std::from_chars(first, last, value);
    float64(value);
}

}  // namespace vantor::record

namespace vantor::record {

void ValueSink::json(const Json& value) { place(value); }

}  // namespace vantor::record
