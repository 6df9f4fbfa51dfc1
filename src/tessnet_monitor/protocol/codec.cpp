/*
 * Holds the Reader and Writer operations that are more than one little-endian integer. A Reader
 * walks a span it does not own with a single position. Its scalar, text and byte-run reads put
 * that position back on failure, while a failed map read can stop partway through its pairs with
 * only the output untouched. A Writer appends to one buffer until its first error; later writes
 * then do nothing, so a chain of calls needs a single check, at finish.
 */
#include "tessnet_monitor/protocol/codec.hpp"

#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

#include "text/utf8.hpp"

namespace tessnet_monitor::protocol {

std::string_view describe(WriteError e) noexcept {
    switch (e) {
        case WriteError::text_exceeds_u16: return "TessNet core text exceeds u16";
        case WriteError::list_exceeds_u16: return "TessNet core list exceeds u16";
        case WriteError::bytes_exceed_u32: return "TessNet core bytes exceed u32";
    }
    return "TessNet core payload cannot be written";
}

// Boost finds this by argument-dependent lookup when value() is called on a failed Encoded, so the
// name and signature must stay as they are.
void throw_exception_from_error(WriteError e, const boost::source_location&) {
    throw std::length_error(std::string(describe(e)));
}

bool Reader::f32(float& out) noexcept {
    std::uint32_t bits = 0;
    if (!u32(bits)) return false;
    out = std::bit_cast<float>(bits);
    return true;
}

bool Reader::boolean(bool& out) noexcept {
    std::uint8_t b = 0;
    // Peeks before consuming, so a byte of 2 or more leaves the position unmoved. The length test
    // must come first to keep the index in range.
    if (remaining() < 1 || data_[position_] > 1) return false;
    byte(b);
    out = b == 1;
    return true;
}

bool Reader::text(std::string& out) {
    const std::size_t start = position_;
    std::uint16_t n = 0;
    if (!u16(n) || remaining() < n) {
        position_ = start;
        return false;
    }
    const ByteSpan bytes = data_.subspan(position_, n);
    if (!vantor::text::is_valid_utf8(bytes)) {
        // Goes back to before the length, since u16 has already moved past it.
        position_ = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    position_ += n;
    return true;
}

bool Reader::bytes(Bytes& out) {
    const std::size_t start = position_;
    std::uint32_t n = 0;
    if (!u32(n) || remaining() < n) {
        position_ = start;
        return false;
    }
    out.assign(data_.begin() + static_cast<std::ptrdiff_t>(position_),
               data_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return true;
}

bool Reader::map(TextMap& out) {
    std::uint16_t count = 0;
    if (!u16(count)) return false;
    TextMap m;
    for (std::size_t i = 0; i < count; ++i) {
        std::string key;
        std::string value;
        if (!text(key) || !text(value)) return false;
        m.insert_or_assign(std::move(key), std::move(value));
    }
    out = std::move(m);
    return true;
}

Writer& Writer::f32(float v) { return number(std::bit_cast<std::uint32_t>(v)); }

Writer& Writer::text(std::string_view v) {
    if (failed_) return *this;
    // 65535 bytes pass and 65536 fail. Without this check the cast below would wrap 65536 to a
    // length of 0 with the text still behind it.
    if (v.size() > std::numeric_limits<std::uint16_t>::max()) {
        fail(WriteError::text_exceeds_u16);
        return *this;
    }
    number(static_cast<std::uint16_t>(v.size()));
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

Writer& Writer::bytes(ByteSpan v) {
    if (failed_) return *this;
    if (v.size() > std::numeric_limits<std::uint32_t>::max()) {
        fail(WriteError::bytes_exceed_u32);
        return *this;
    }
    number(static_cast<std::uint32_t>(v.size()));
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

Writer& Writer::map(const TextMap& m) {
    if (!count(m.size())) return *this;
    for (const auto& [key, value] : m) text(key).text(value);
    return *this;
}

// False tells the caller to skip its elements, because no count was written for them.
bool Writer::count(std::size_t n) {
    if (failed_) return false;
    if (n > std::numeric_limits<std::uint16_t>::max()) {
        fail(WriteError::list_exceeds_u16);
        return false;
    }
    number(static_cast<std::uint16_t>(n));
    return true;
}

Encoded Writer::finish() && {
    if (failed_) return error_;
    return std::move(out_);
}

}  // namespace tessnet_monitor::protocol
