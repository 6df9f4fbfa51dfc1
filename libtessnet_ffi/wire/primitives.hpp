#pragma once

// Little-endian wire primitives shared by the frame and every payload codec: u16-length
// texts, u16-count lists, flag bytes, IEEE-754 bit patterns, text maps and u32-length
// byte blocks. Writers latch the first failure and then yield nothing; readers check
// every length against what remains before they copy.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessnet::v2 {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using TextMap = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxWireText = 65535;
inline constexpr std::size_t kMaxWireCount = 65535;

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <typename T>
inline void append_le(Bytes& out, T value) {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// On a little-endian host these are one unaligned load or store each; the compiler does
// not always merge the byte loop into one.
template <typename T>
inline T load_le(const std::uint8_t* p) noexcept {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T(p[i]) << (8 * i));
    }
    return value;
}

template <typename T>
inline void store_le(std::uint8_t* p, T value) noexcept {
    static_assert(std::is_unsigned_v<T>);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline void append_u16(Bytes& out, std::uint16_t value) { append_le(out, value); }

// Appends a u16 byte count and the bytes; refuses (and appends nothing) past 65535 bytes.
inline bool append_text(Bytes& out, std::string_view text) {
    if (text.size() > kMaxWireText) return false;
    append_u16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

class PayloadWriter {
public:
    PayloadWriter() = default;
    explicit PayloadWriter(std::size_t reserve_bytes) { out_.reserve(reserve_bytes); }

    PayloadWriter& u8(std::uint8_t v) { return put(v); }
    PayloadWriter& u16(std::uint16_t v) { return put(v); }
    PayloadWriter& u32(std::uint32_t v) { return put(v); }
    PayloadWriter& u64(std::uint64_t v) { return put(v); }
    PayloadWriter& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v)); }
    PayloadWriter& i64(std::int64_t v) { return put(static_cast<std::uint64_t>(v)); }
    PayloadWriter& f32(float v) { return put(std::bit_cast<std::uint32_t>(v)); }
    PayloadWriter& f64(double v) { return put(std::bit_cast<std::uint64_t>(v)); }
    PayloadWriter& flag(bool v) { return put(static_cast<std::uint8_t>(v ? 1 : 0)); }

    PayloadWriter& text(std::string_view v) {
        if (ok_ && !append_text(out_, v)) ok_ = false;
        return *this;
    }

    // A u16 element count; lists past 65535 elements cannot be written.
    PayloadWriter& count(std::size_t n) {
        if (n > kMaxWireCount) ok_ = false;
        return ok_ ? put(static_cast<std::uint16_t>(n)) : *this;
    }

    template <typename Range, typename Each>
    PayloadWriter& list(const Range& items, Each&& each) {
        count(std::size(items));
        for (const auto& item : items) {
            if (!ok_) break;
            each(*this, item);
        }
        return *this;
    }

    PayloadWriter& texts(const std::vector<std::string>& items) {
        return list(items, [](PayloadWriter& w, const std::string& s) { w.text(s); });
    }

    // std::map keeps keys in ascending unsigned-byte order, the order the wire wants.
    PayloadWriter& text_map(const TextMap& map) {
        count(map.size());
        for (const auto& [key, value] : map) {
            if (!ok_) break;
            text(key).text(value);
        }
        return *this;
    }

    PayloadWriter& block(ByteSpan bytes) {
        if (bytes.size() > UINT32_MAX) ok_ = false;
        if (!ok_) return *this;
        put(static_cast<std::uint32_t>(bytes.size()));
        return raw(bytes);
    }

    PayloadWriter& raw(ByteSpan bytes) {
        if (ok_) out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    void fail() noexcept { ok_ = false; }
    bool ok() const noexcept { return ok_; }

    // The encoding, or an empty vector once any write was refused.
    Bytes finish() && { return ok_ ? std::move(out_) : Bytes{}; }

private:
    template <typename T>
    PayloadWriter& put(T v) {
        if (ok_) append_le(out_, v);
        return *this;
    }

    Bytes out_;
    bool ok_ = true;
};

class PayloadReader {
public:
    explicit PayloadReader(ByteSpan data) noexcept : data_(data) {}

    bool u8(std::uint8_t& v) noexcept { return get(v); }
    bool u16(std::uint16_t& v) noexcept { return get(v); }
    bool u32(std::uint32_t& v) noexcept { return get(v); }
    bool u64(std::uint64_t& v) noexcept { return get(v); }
    bool i32(std::int32_t& v) noexcept { return get_as<std::uint32_t>(v); }
    bool i64(std::int64_t& v) noexcept { return get_as<std::uint64_t>(v); }
    bool f32(float& v) noexcept { return get_as<std::uint32_t>(v); }
    bool f64(double& v) noexcept { return get_as<std::uint64_t>(v); }

    // Only 0 and 1 are flags.
    bool flag(bool& v) noexcept {
        std::uint8_t b = 0;
        if (!get(b) || b > 1) return false;
        v = b == 1;
        return true;
    }

    bool count(std::size_t& n) noexcept {
        std::uint16_t c = 0;
        if (!get(c)) return false;
        n = c;
        return true;
    }

    bool text(std::string& v) {
        std::uint16_t n = 0;
        if (!get(n) || remaining() < n) return false;
        v.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }

    bool texts(std::vector<std::string>& v) {
        std::size_t n = 0;
        if (!count(n)) return false;
        // Each text takes at least its two length bytes: a count the payload cannot hold
        // fails before anything is allocated for it.
        if (n > remaining() / 2) return false;
        std::vector<std::string> items(n);
        for (auto& item : items) {
            if (!text(item)) return false;
        }
        v = std::move(items);
        return true;
    }

    // Entries may come in any order; a repeated key is refused.
    bool text_map(TextMap& v) {
        std::size_t n = 0;
        if (!count(n)) return false;
        TextMap map;
        for (std::size_t i = 0; i < n; ++i) {
            std::string key;
            std::string value;
            if (!text(key) || !text(value)) return false;
            if (!map.emplace(std::move(key), std::move(value)).second) return false;
        }
        v = std::move(map);
        return true;
    }

    bool block(Bytes& v) {
        std::uint32_t n = 0;
        if (!get(n) || remaining() < n) return false;
        v.assign(data_.data() + pos_, data_.data() + pos_ + n);
        pos_ += n;
        return true;
    }

    bool skip(std::size_t n) noexcept {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool at_end() const noexcept { return pos_ == data_.size(); }

private:
    template <typename T>
    bool get(T& v) noexcept {
        if (remaining() < sizeof(T)) return false;
        v = load_le<T>(data_.data() + pos_);
        pos_ += sizeof(T);
        return true;
    }

    template <typename Wire, typename T>
    bool get_as(T& v) noexcept {
        Wire w = 0;
        if (!get(w)) return false;
        v = std::bit_cast<T>(w);
        return true;
    }

    ByteSpan data_;
    std::size_t pos_ = 0;
};

}  // namespace tessnet::v2
