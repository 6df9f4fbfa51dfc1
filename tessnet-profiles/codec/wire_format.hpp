#pragma once

// The protobuf binary format at the level of bytes: wire types, keys, varints, zigzag and
// little-endian fixed widths. Shared by the exact encoder and the wire check; readers are
// bounded by the span they are given and never read past it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tessnet::profiles::wire {

enum class WireType : std::uint8_t {
    varint = 0,
    sixty_four_bit = 1,
    length_delimited = 2,
    start_group = 3,
    end_group = 4,
    thirty_two_bit = 5,
};

// The names decode errors use for wire types.
std::string_view wire_type_name(WireType type) noexcept;

constexpr std::uint32_t make_key(std::uint32_t field_number, WireType type) noexcept {
    return (field_number << 3) | static_cast<std::uint32_t>(type);
}

constexpr std::size_t varint_size(std::uint64_t value) noexcept {
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

constexpr std::uint64_t zigzag64(std::int64_t value) noexcept {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::uint32_t zigzag32(std::int32_t value) noexcept {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

// Writes into a buffer whose size was computed beforehand; the caller guarantees room.
class Writer {
  public:
    explicit Writer(std::uint8_t* out) noexcept : p_(out) {}

    void varint(std::uint64_t value) noexcept {
        while (value >= 0x80) {
            *p_++ = static_cast<std::uint8_t>(value | 0x80);
            value >>= 7;
        }
        *p_++ = static_cast<std::uint8_t>(value);
    }
    void key(std::uint32_t field_number, WireType type) noexcept {
        varint(make_key(field_number, type));
    }
    void fixed32(std::uint32_t value) noexcept {
        for (int i = 0; i < 4; ++i) *p_++ = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void fixed64(std::uint64_t value) noexcept {
        for (int i = 0; i < 8; ++i) *p_++ = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void raw(std::string_view bytes) noexcept {
        if (!bytes.empty()) std::memcpy(p_, bytes.data(), bytes.size());
        p_ += bytes.size();
    }
    std::uint8_t* position() const noexcept { return p_; }

  private:
    std::uint8_t* p_;
};

// A bounded view over input bytes.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) noexcept
        : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool done() const noexcept { return p_ == end_; }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

    // At most ten bytes, the tenth no more than 1; nothing on a truncated or longer varint.
    std::optional<std::uint64_t> varint() noexcept {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (p_ == end_) return std::nullopt;
            const std::uint8_t byte = *p_++;
            if (i == 9 && byte > 1) return std::nullopt;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if (byte < 0x80) return value;
        }
        return std::nullopt;
    }
    bool skip(std::size_t count) noexcept {
        if (count > remaining()) return false;
        p_ += count;
        return true;
    }
    // Splits off the next `count` bytes as a reader of their own.
    std::optional<Reader> take(std::size_t count) noexcept {
        if (count > remaining()) return std::nullopt;
        Reader inner(std::span<const std::uint8_t>(p_, count));
        p_ += count;
        return inner;
    }
    std::span<const std::uint8_t> rest() const noexcept { return {p_, remaining()}; }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace tessnet::profiles::wire
