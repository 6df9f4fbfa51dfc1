#pragma once

#include <cstdint>

#include "libtessnet_ffi/wire/envelope.hpp"
#include "libtessnet_ffi/wire/error_code.hpp"
#include "libtessnet_ffi/wire/frame_hash.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kFrameHeaderBytes = 80;
inline constexpr std::size_t kFrameTrailerBytes = 4;
inline constexpr std::size_t kMinFrameBytes = kFrameHeaderBytes + kFrameTrailerBytes;
inline constexpr std::size_t kMaxVariablePartBytes = 65535 - kFrameHeaderBytes;

struct DecodeResult {
    // One of ok, decode_error, checksum_mismatch, invalid_header, protocol_mismatch.
    std::uint16_t code = 0;
    // Bytes of the input the result accounts for: the whole frame once it is fully
    // present, otherwise 0 (so the caller can resynchronise or wait for more).
    std::uint64_t consumed = 0;
    Envelope envelope;
};

// Turns envelopes into TessNet frames and back. Stateless and reentrant.
class WireCodec {
public:
    // One whole frame, or an empty vector when the envelope cannot be framed. With fill,
    // the lengths are computed and a zero timestamp or message id is filled in on a copy.
    Bytes encode(const Envelope& envelope, bool fill) const;

    // Parses at most one frame at the start of `data`; bytes after it are left alone.
    DecodeResult decode(const std::uint8_t* data, std::uint64_t available,
                        std::uint64_t receiver_ms) const;

    static bool has_magic(const std::uint8_t* data, std::uint64_t size) noexcept;
    static std::uint32_t checksum(const std::uint8_t* data, std::uint64_t size) noexcept;
};

}  // namespace tessnet::v2
