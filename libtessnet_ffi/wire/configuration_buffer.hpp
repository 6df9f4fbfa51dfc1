#pragma once

// Byte writer and reader of the configuration codec. Same little-endian layout as the
// frame primitives, with tighter limits on what this side writes: texts up to 1024 bytes
// and lists up to 256 entries. A peer's longer text is still read; its longer list is not.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessnet {

inline constexpr std::size_t kMaxConfigTextBytes = 1024;
inline constexpr std::size_t kMaxConfigListEntries = 256;

struct BufferWriter {
    std::vector<std::uint8_t> bytes;
    // Cleared by the first write that breaks a limit and never set again.
    bool ok = true;

    void write_u8(std::uint8_t value);
    void write_u16(std::uint16_t value);
    void write_u64(std::uint64_t value);
    // The bit pattern as held; fields that must be finite check before they call this.
    void write_double(double value);
    // Over 1024 bytes: writes nothing and clears ok.
    void write_string(const std::string& value);
};

// Every read returns false, without storing, when its bytes do not remain or the output
// is null. After a false result the offset is meaningless and the decode is abandoned.
struct BufferReader {
    const std::vector<std::uint8_t>* data = nullptr;  // not owned
    std::uint64_t offset = 0;

    bool read_u8(std::uint8_t* out);
    bool read_u16(std::uint16_t* out);
    bool read_u64(std::uint64_t* out);
    // The bit pattern as read, without a finiteness check.
    bool read_double(double* out);
    bool read_string(std::string* out);

    std::uint64_t remaining() const noexcept;
    bool at_end() const noexcept { return remaining() == 0; }
};

}  // namespace tessnet
