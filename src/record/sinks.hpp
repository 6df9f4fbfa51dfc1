#pragma once

// The targets of the writers: compact JSON text, pretty JSON text, and a JSON value tree.
// The generic writer drives all through the same calls, so they write the same keys in the
// same order; they differ only where the value tree must: a float is widened to double, and
// an integer beyond 64 bits becomes the nearest double.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"

namespace vantor::record {

// Writes into a buffer of its own and hands it to the text in large pieces, so that each
// key and scalar costs one room check and plain stores instead of several appends that each
// check capacity and end the text anew; finish() hands over the rest.
class TextSink {
public:
    explicit TextSink(std::string& out) : out_(out) {}
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view key);
    // A key known to be printable ASCII without quote or backslash.
    void plain_key(std::string_view key) { quoted(key, ':'); }
    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void float64(double value);
    void float32(float value);
    void string(std::string_view value);
    void base64(std::span<const std::uint8_t> bytes);
    // A number already spelled as JSON (an exact value's digits).
    void number_text(std::string_view spelling);
    // A JSON value member, written as the value writer spells it.
    void json(const nlohmann::ordered_json& value);

    // Appends what is still buffered; the text is complete only after it.
    void finish() { flush(); }

private:
    static constexpr std::size_t kBufferBytes = 4096;

    void flush();
    // Room for `bytes` (fewer than kBufferBytes) at the cursor, plus one for a comma.
    char* room(std::size_t bytes);
    // The same room with the separating comma written when one is due; the caller moves
    // the cursor past what it writes.
    char* separated(std::size_t bytes);
    void put(char* at, std::string_view text);
    // Hands the buffer over and writes the separating comma straight to the text, for the
    // pieces written there.
    void separate_in_text();
    void open(char bracket);
    void close(char bracket);
    void quoted(std::string_view plain_text, char after);

    std::string& out_;
    bool need_comma_ = false;
    char* cursor_ = buffer_;
    char buffer_[kBufferBytes];
};

// The pretty layout: every member of a non-empty object or array on its own line, indented
// two spaces a level, "," at the end of the line, ": " after a key, "{}" and "[]" when
// empty, no newline after the last bracket. Scalars are spelled as in the compact form.
class PrettyTextSink {
public:
    explicit PrettyTextSink(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);
    void plain_key(std::string_view key) { this->key(key); }
    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void float64(double value);
    void float32(float value);
    void string(std::string_view value);
    void base64(std::span<const std::uint8_t> bytes);
    void number_text(std::string_view spelling);

private:
    void before_value();
    void new_line(std::size_t depth);

    std::string& out_;
    std::vector<bool> empty_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

class ValueSink {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);
    void plain_key(std::string_view key);
    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void float64(double value);
    void float32(float value);
    void string(std::string_view value);
    void base64(std::span<const std::uint8_t> bytes);
    void number_text(std::string_view spelling);
    void json(const nlohmann::ordered_json& value);

    nlohmann::ordered_json take() { return std::move(root_); }

private:
    nlohmann::ordered_json& place(nlohmann::ordered_json value);

    nlohmann::ordered_json root_;
    std::vector<nlohmann::ordered_json*> open_;
    std::string key_;
};

}  // namespace vantor::record
