#pragma once

// The bounded little-endian Reader and Writer of the core payloads. Numbers are
// little-endian; a text is a u16 byte length and UTF-8 bytes; a list a u16 count and its
// elements; a map a u16 pair count and (key text, value text) pairs; a byte run a u32
// length and the bytes; a boolean one byte, 0 or 1.
//
// Reads check every length against what is left before copying and never yield a
// partial value; a text that is not valid UTF-8 fails its read. The Writer refuses a text
// or list it cannot count in 16 bits (and a byte run it cannot count in 32) with an error
// instead of cutting it short.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

namespace tessnet_monitor::protocol {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using TextMap = std::map<std::string, std::string>;  // ascending byte order of the keys

enum class WriteError : std::uint8_t { text_exceeds_u16, list_exceeds_u16, bytes_exceed_u32 };

// "TessNet core text exceeds u16", "TessNet core list exceeds u16",
// "TessNet core bytes exceed u32".
std::string_view describe(WriteError e) noexcept;
[[noreturn]] void throw_exception_from_error(WriteError e, const boost::source_location& loc);

using Encoded = boost::system::result<Bytes, WriteError>;

class Reader {
public:
    explicit Reader(ByteSpan data) noexcept : data_(data) {}

    bool byte(std::uint8_t& out) noexcept { return number(out); }
    bool u16(std::uint16_t& out) noexcept { return number(out); }
    bool u32(std::uint32_t& out) noexcept { return number(out); }
    bool u64(std::uint64_t& out) noexcept { return number(out); }
    bool f32(float& out) noexcept;
    bool boolean(bool& out) noexcept;
    bool text(std::string& out);
    bool bytes(Bytes& out);
    // A key that comes twice keeps its later value.
    bool map(TextMap& out);

    // A u16 count, then `read(Reader&, Element&)` that many times; the first element that
    // fails fails the list.
    template <class Element, class ReadElement>
    bool list(std::vector<Element>& out, ReadElement&& read) {
        std::uint16_t count = 0;
        if (!u16(count)) return false;
        return elements(count, out, read);
    }

    // The same with a bound on the count, checked before any element is read.
    template <class Element, class ReadElement>
    bool list(std::vector<Element>& out, std::size_t max_count, ReadElement&& read) {
        std::uint16_t count = 0;
        if (!u16(count) || count > max_count) return false;
        return elements(count, out, read);
    }

    bool texts(std::vector<std::string>& out) {
        return list(out, [](Reader& r, std::string& s) { return r.text(s); });
    }

    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return data_.size() - position_; }
    bool at_end() const noexcept { return position_ == data_.size(); }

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

    template <class Element, class ReadElement>
    bool elements(std::size_t count, std::vector<Element>& out, ReadElement& read) {
        std::vector<Element> items;
        // Every element takes at least one byte, so a count the payload cannot hold
        // fails before anything is reserved for it.
        if (count > remaining()) return false;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Element e{};
            if (!read(*this, e)) return false;
            items.push_back(std::move(e));
        }
        out = std::move(items);
        return true;
    }

    ByteSpan data_;
    std::size_t position_ = 0;
};

class Writer {
public:
    Writer& byte(std::uint8_t v) { return number(v); }
    Writer& u16(std::uint16_t v) { return number(v); }
    Writer& u32(std::uint32_t v) { return number(v); }
    Writer& u64(std::uint64_t v) { return number(v); }
    Writer& f32(float v);
    Writer& boolean(bool v) { return number(static_cast<std::uint8_t>(v ? 1 : 0)); }
    Writer& text(std::string_view v);
    Writer& bytes(ByteSpan v);
    Writer& map(const TextMap& m);

    template <class Range, class WriteElement>
    Writer& list(const Range& items, WriteElement&& write) {
        if (!count(std::size(items))) return *this;
        for (const auto& item : items) {
            if (failed_) break;
            write(*this, item);
        }
        return *this;
    }

    Writer& texts(const std::vector<std::string>& items) {
        return list(items, [](Writer& w, const std::string& s) { w.text(s); });
    }

    // The payload, or the first error met.
    Encoded finish() &&;

private:
    template <class T>
    Writer& number(T v) {
        if (failed_) return *this;
        for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    bool count(std::size_t n);
    void fail(WriteError e) {
        if (!failed_) error_ = e;
        failed_ = true;
    }

    Bytes out_;
    bool failed_ = false;
    WriteError error_ = WriteError::text_exceeds_u16;
};

}  // namespace tessnet_monitor::protocol
