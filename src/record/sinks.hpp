#pragma once

// The targets of the writers: compact JSON text, pretty JSON text, and a JSON value tree.
// The generic writer drives all through the same calls, so they write the same keys in the
// same order; they differ only where the value tree must: a float is widened to double, and
// an integer beyond 64 bits becomes the nearest double.

#include <cstdint>
#include <cstring>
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
    char* room(std::size_t bytes) {
        if (static_cast<std::size_t>(buffer_ + kBufferBytes - cursor_) <= bytes) flush();
        return cursor_;
    }
    // The same room with the separating comma written when one is due; the caller moves
    // the cursor past what it writes. The comma is stored either way (room has one byte
    // for it) and kept only when due: no branch on every member.
    char* separated(std::size_t bytes) {
        char* p = room(bytes);
        *p = ',';
        p += need_comma_ ? 1 : 0;
        need_comma_ = false;
        return p;
    }
    void put(char* at, std::string_view text) {
        copy_short(at, text.data(), text.size());
        cursor_ = at + text.size();
    }
    // Hands the buffer over and writes the separating comma straight to the text, for the
    // pieces written there.
    void separate_in_text();
    void open(char bracket) {
        char* p = separated(1);
        *p++ = bracket;
        cursor_ = p;
    }
    void close(char bracket) {
        char* p = room(1);
        *p++ = bracket;
        cursor_ = p;
        need_comma_ = true;
    }
    // A plain text between quotes, then `after` (':' after a key, nothing after a value).
    void quoted(std::string_view plain_text, char after) {
        const std::size_t bytes = plain_text.size() + 3;
        if (bytes >= kBufferBytes) {
            quoted_in_text(plain_text, after);
            return;
        }
        char* p = separated(bytes);
        *p++ = '"';
        copy_short(p, plain_text.data(), plain_text.size());
        p += plain_text.size();
        *p++ = '"';
        *p = after;
        cursor_ = p + (after != '\0' ? 1 : 0);
    }
    void quoted_in_text(std::string_view plain_text, char after);

    // Keys and most values are a few bytes to a few dozen: two overlapping moves of a fixed
    // size each, inline, instead of a call that sorts the size out again. Reads nothing
    // outside the source.
    static void copy_short(char* dst, const char* src, std::size_t n) {
        if (n > 32) {
            std::memcpy(dst, src, n);
        } else if (n >= 16) {
            copy_pair<16>(dst, src, n);
        } else if (n >= 8) {
            copy_pair<8>(dst, src, n);
        } else if (n >= 4) {
            copy_pair<4>(dst, src, n);
        } else if (n != 0) {
            dst[0] = src[0];
            dst[n / 2] = src[n / 2];
            dst[n - 1] = src[n - 1];
        }
    }
    template <std::size_t W>
    static void copy_pair(char* dst, const char* src, std::size_t n) {
        char head[W];
        char tail[W];
        std::memcpy(head, src, W);
        std::memcpy(tail, src + n - W, W);
        std::memcpy(dst, head, W);
        std::memcpy(dst + n - W, tail, W);
    }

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
