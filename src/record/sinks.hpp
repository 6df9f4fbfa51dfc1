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

class TextSink {
public:
    explicit TextSink(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);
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

private:
    void separate();

    std::string& out_;
    bool need_comma_ = false;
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
    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void float64(double value);
    void float32(float value);
    void string(std::string_view value);
    void base64(std::span<const std::uint8_t> bytes);
    void number_text(std::string_view spelling);

    nlohmann::ordered_json take() { return std::move(root_); }

private:
    nlohmann::ordered_json& place(nlohmann::ordered_json value);

    nlohmann::ordered_json root_;
    std::vector<nlohmann::ordered_json*> open_;
    std::string key_;
};

}  // namespace vantor::record
