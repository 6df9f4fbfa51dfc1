/*
 * Appends little-endian numbers and length-prefixed texts to a byte vector and reads them back
 * through a moving offset. The integer reads share one helper that checks the bytes left, loads,
 * then advances; doubles take the 64-bit integer path. A refused write does not stop later ones
 * from appending, so ok has to be checked before bytes is used.
 */
#include "libtessnet_ffi/wire/configuration_buffer.hpp"

#include <bit>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet {
namespace {

template <typename T>
bool read_le(BufferReader& reader, T* out) {
    // remaining() is 0 for null data, so this test also guards the dereference below.
    if (out == nullptr || reader.remaining() < sizeof(T)) return false;
    *out = v2::load_le<T>(reader.data->data() + reader.offset);
    reader.offset += sizeof(T);
    return true;
}

}  // namespace

void BufferWriter::write_u8(std::uint8_t value) {
    v2::append_le(bytes, value);
}
void BufferWriter::write_u16(std::uint16_t value) {
    v2::append_le(bytes, value);
}
void BufferWriter::write_u64(std::uint64_t value) {
    v2::append_le(bytes, value);
}

void BufferWriter::write_double(double value) {
    v2::append_le(bytes, std::bit_cast<std::uint64_t>(value));
}

void BufferWriter::write_string(const std::string& value) {
    if (value.size() > kMaxConfigTextBytes) {
        ok = false;
        return;
    }
    v2::append_text(bytes, value);
}

bool BufferReader::read_u8(std::uint8_t* out) {
    return read_le(*this, out);
}
bool BufferReader::read_u16(std::uint16_t* out) {
    return read_le(*this, out);
}
bool BufferReader::read_u64(std::uint64_t* out) {
    return read_le(*this, out);
}

bool BufferReader::read_double(double* out) {
    std::uint64_t bits = 0;
    if (out == nullptr || !read_u64(&bits)) return false;
    *out = std::bit_cast<double>(bits);
    return true;
}

bool BufferReader::read_string(std::string* out) {
    std::uint16_t size = 0;
    if (out == nullptr || !read_u16(&size)) return false;
    // The offset is already past the two length bytes here, even if the text is refused.
    if (remaining() < size) return false;
    out->assign(reinterpret_cast<const char*>(data->data() + offset), size);
    offset += size;
    return true;
}

std::uint64_t BufferReader::remaining() const noexcept {
    // Without the offset test, offset 5 in a one-byte vector would wrap to a huge count.
    if (data == nullptr || offset > data->size()) return 0;
    return data->size() - offset;
}

}  // namespace tessnet
