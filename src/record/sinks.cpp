#include "record/sinks.hpp"

#include <cmath>

#include "record/json_text.hpp"
#include "record/record.hpp"
#include "text/base64.hpp"

namespace vantor::record {

using Json = nlohmann::ordered_json;

void TextSink::separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = false;
}

void TextSink::begin_object() {
    separate();
    out_ += '{';
}

void TextSink::end_object() {
    out_ += '}';
    need_comma_ = true;
}

void TextSink::begin_array() {
    separate();
    out_ += '[';
}

void TextSink::end_array() {
    out_ += ']';
    need_comma_ = true;
}

void TextSink::key(std::string_view key) {
    separate();
    append_string(out_, key);
    out_ += ':';
}

void TextSink::null() {
    separate();
    out_ += "null";
    need_comma_ = true;
}

void TextSink::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    need_comma_ = true;
}

void TextSink::unsigned_integer(std::uint64_t value) {
    separate();
    append_unsigned(out_, value);
    need_comma_ = true;
}

void TextSink::signed_integer(std::int64_t value) {
    separate();
    append_signed(out_, value);
    need_comma_ = true;
}

void TextSink::float64(double value) {
    separate();
    append_float(out_, value);
    need_comma_ = true;
}

void TextSink::float32(float value) {
    separate();
    append_float(out_, value);
    need_comma_ = true;
}

void TextSink::string(std::string_view value) {
    separate();
    append_string(out_, value);
    need_comma_ = true;
}

// Base64 needs no escaping, so it is encoded in place between the quotes.
void TextSink::base64(std::span<const std::uint8_t> bytes) {
    separate();
    out_.reserve(out_.size() + text::base64_encoded_size(bytes.size()) + 2);
    out_ += '"';
    text::base64_append(out_, bytes);
    out_ += '"';
    need_comma_ = true;
}

void TextSink::json(const Json& value) {
    separate();
    append_value_text(out_, value);
    need_comma_ = true;
}

// Records have distinct keys, so entries are appended without the map's own search.
Json& ValueSink::place(Json value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return container.back();
    }
    auto& entries = container.get_ref<Json::object_t&>();
    entries.emplace_back(std::move(key_), std::move(value));
    key_.clear();
    return entries.back().second;
}

void ValueSink::begin_object() { open_.push_back(&place(Json::object())); }

void ValueSink::end_object() { open_.pop_back(); }

void ValueSink::begin_array() { open_.push_back(&place(Json::array())); }

void ValueSink::end_array() { open_.pop_back(); }

void ValueSink::key(std::string_view key) { key_ = valid_utf8(key); }

void ValueSink::null() { place(nullptr); }

void ValueSink::boolean(bool value) { place(value); }

void ValueSink::unsigned_integer(std::uint64_t value) { place(value); }

void ValueSink::signed_integer(std::int64_t value) { place(value); }

void ValueSink::float64(double value) {
    if (std::isfinite(value)) {
        place(value);
    } else {
        place(nullptr);
    }
}

void ValueSink::float32(float value) { float64(static_cast<double>(value)); }

void ValueSink::string(std::string_view value) { place(valid_utf8(value)); }

void ValueSink::base64(std::span<const std::uint8_t> bytes) { place(text::base64_encode(bytes)); }

}  // namespace vantor::record

namespace vantor::record {

void ValueSink::json(const Json& value) { place(value); }

}  // namespace vantor::record
