#pragma once

// Reader and Writer of the configuration payloads, and the readers and writers of the
// shared records. Numbers little-endian; a text is a u16 byte length and UTF-8 bytes
// (written up to 1024 bytes, read at any length, always valid UTF-8 when read); a list a
// u16 count, at most 256, and its elements; a boolean one byte, 0 or 1; a status a code
// byte 0 to 8 and a message text. Doubles in values, double lists and schema bounds are
// finite both ways.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet/v2/configuration_records.hpp"

namespace tessnet::configuration_codec_io {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxText = 1024;
inline constexpr std::size_t kMaxList = 256;

// A growable buffer with an "ok" flag: a write that breaks a rule clears the flag and
// finish() then yields nothing, never a partial payload.
class Writer {
public:
    Writer& u8(std::uint8_t v) { return number(v); }
    Writer& u64(std::uint64_t v) { return number(v); }
    Writer& i64(std::int64_t v) { return number(static_cast<std::uint64_t>(v)); }
    Writer& f64(double v);  // a non-finite value clears the flag
    Writer& boolean(bool v) { return u8(v ? 1 : 0); }
    Writer& text(std::string_view v);

    template <class Range, class WriteElement>
    Writer& list(const Range& items, WriteElement&& write) {
        if (std::size(items) > kMaxList) ok_ = false;
        if (!ok_) return *this;
        number(static_cast<std::uint16_t>(std::size(items)));
        for (const auto& item : items) {
            if (!ok_) break;
            write(*this, item);
        }
        return *this;
    }

    Writer& texts(const std::vector<std::string>& items) {
        return list(items, [](Writer& w, const std::string& s) { w.text(s); });
    }

    void fail() noexcept { ok_ = false; }
    bool ok() const noexcept { return ok_; }
    std::optional<Bytes> finish() &&;

private:
    template <class T>
    Writer& number(T v) {
        if (!ok_) return *this;
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }

    Bytes bytes_;
    bool ok_ = true;
};

// A borrowed payload and a position. Every read checks its bytes lie inside the payload;
// a failed read leaves its output as it was.
class Reader {
public:
    explicit Reader(ByteSpan data) noexcept : data_(data) {}

    bool u8(std::uint8_t& out) noexcept { return number(out); }
    bool u64(std::uint64_t& out) noexcept { return number(out); }
    bool i64(std::int64_t& out) noexcept;
    bool f64(double& out) noexcept;  // finite only
    bool boolean(bool& out) noexcept;
    bool text(std::string& out);

    // The count is checked against 256 before any element is read.
    template <class Element, class ReadElement>
    bool list(std::vector<Element>& out, ReadElement&& read) {
        std::uint16_t count = 0;
        if (!number(count) || count > kMaxList) return false;
        std::vector<Element> items;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Element e{};
            if (!read(*this, e)) return false;
            items.push_back(std::move(e));
        }
        out = std::move(items);
        return true;
    }

    bool texts(std::vector<std::string>& out) {
        return list(out, [](Reader& r, std::string& s) { return r.text(s); });
    }

    bool at_end() const noexcept { return position_ == data_.size(); }
    std::size_t remaining() const noexcept { return data_.size() - position_; }

private:
    template <class T>
    bool number(T& out) noexcept {
        if (remaining() < sizeof(T)) return false;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            v |= static_cast<T>(static_cast<T>(data_[position_ + i]) << (8 * i));
        }
        position_ += sizeof(T);
        out = v;
        return true;
    }

    ByteSpan data_;
    std::size_t position_ = 0;
};

using tessnet::configuration::ConfigValue;
using tessnet::configuration::ConfigFieldValue;
using tessnet::configuration::ConfigFieldError;
using tessnet::configuration::ConfigChoice;
using tessnet::configuration::ConfigFieldSchema;
using tessnet::configuration::ConfigResourceDescriptor;
using tessnet::configuration::ConfigSnapshot;
using tessnet::configuration::ConfigVariantDescriptor;
using tessnet::configuration::ConfigEffects;
using tessnet::configuration::ConfigStatus;
using tessnet::configuration::ConfigApplyOutcome;
using tessnet::configuration::ConfigVariantSource;

void write_value(Writer& w, const ConfigValue& v);
void write_field_value(Writer& w, const ConfigFieldValue& v);
void write_error(Writer& w, const ConfigFieldError& e);
void write_choice(Writer& w, const ConfigChoice& c);
void write_schema(Writer& w, const ConfigFieldSchema& s);
void write_descriptor(Writer& w, const ConfigResourceDescriptor& d);
void write_snapshot(Writer& w, const ConfigSnapshot& s);
void write_variant(Writer& w, const ConfigVariantDescriptor& v);
void write_effects(Writer& w, const ConfigEffects& e);
void write_status(Writer& w, ConfigStatus status, std::string_view message);
void write_outcome(Writer& w, ConfigApplyOutcome outcome);
void write_variant_source(Writer& w, ConfigVariantSource source);

bool read_value(Reader& r, ConfigValue& out);
bool read_field_value(Reader& r, ConfigFieldValue& out);
bool read_error(Reader& r, ConfigFieldError& out);
bool read_choice(Reader& r, ConfigChoice& out);
bool read_schema(Reader& r, ConfigFieldSchema& out);
bool read_descriptor(Reader& r, ConfigResourceDescriptor& out);
bool read_snapshot(Reader& r, ConfigSnapshot& out);
bool read_variant(Reader& r, ConfigVariantDescriptor& out);
bool read_effects(Reader& r, ConfigEffects& out);
bool read_status(Reader& r, ConfigStatus& status, std::string& message);
bool read_outcome(Reader& r, ConfigApplyOutcome& out);
bool read_variant_source(Reader& r, ConfigVariantSource& out);

}  // namespace tessnet::configuration_codec_io
