#pragma once

#include <cstdint>
#include <string_view>

#include "libtessnet_ffi/wire/envelope.hpp"
#include "libtessnet_ffi/wire/error_code.hpp"
#include "libtessnet_ffi/wire/frame_hash.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kFrameHeaderBytes = 80;
inline constexpr std::size_t kFrameTrailerBytes = 4;
inline constexpr std::size_t kMinFrameBytes = kFrameHeaderBytes + kFrameTrailerBytes;
inline constexpr std::size_t kMaxVariablePartBytes = 65535 - kFrameHeaderBytes;

// One decoded frame as views into the bytes it was decoded from: valid only while those
// bytes are. Decoding it costs no allocation; `to_envelope` copies it out.
struct FrameView {
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint16_t reserved16 = 0;
    std::uint16_t header_length = 0;
    std::uint32_t payload_length = 0;
    QosClass qos = 0;
    MessageFamily family = 0;
    std::uint8_t operation = 0;
    std::uint16_t header_revision = 0;
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t ttl_ms = 0;
    std::uint32_t reserved32 = 0;
    std::uint32_t checksum = 0;
    std::string_view source_uid;
    std::string_view channel;
    TargetKind target_kind = TargetKind::broadcast;
    std::size_t target_count = 0;
    // The target uids as they stand in the frame: a little-endian length, then the bytes.
    ByteSpan target_block;
    std::string_view extensions;
    std::string_view type_ns;
    std::uint16_t type_major = 0;
    std::uint16_t type_minor = 0;
    std::string_view type_name;
    ByteSpan payload;

    template <typename Visit>
    void for_each_target(Visit&& visit) const {
        const std::uint8_t* p = target_block.data();
        for (std::size_t i = 0; i < target_count; ++i) {
            const std::size_t n = load_le<std::uint16_t>(p);
            visit(std::string_view(reinterpret_cast<const char*>(p + 2), n));
            p += 2 + n;
        }
    }
};

// Copies every field of the view into `out`, reusing its storage; the payload only
// when `with_payload` (otherwise it is left empty, its length kept in payload_length).
void to_envelope(const FrameView& frame, Envelope* out, bool with_payload);

struct FrameViewResult {
    // As DecodeResult's.
    std::uint16_t code = 0;
    std::uint64_t consumed = 0;
    FrameView frame;
};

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

    // The same frame appended to `out`, with `payload` in place of the envelope's own
    // payload (which is ignored): the payload is copied once, straight into its place, and
    // `out` keeps the room it already has. False, and `out` as it was, when the envelope
    // cannot be framed.
    bool encode_into(const Envelope& envelope, ByteSpan payload, bool fill, Bytes* out) const;

    // The same frame in place of whatever `out` holds: `out` takes the frame's length, and
    // the bytes it has are written over rather than cleared first, so a buffer that held a
    // frame of that size before is written once, not zeroed and then written.
    bool encode_over(const Envelope& envelope, ByteSpan payload, bool fill, Bytes* out) const;

    // Parses at most one frame at the start of `data`; bytes after it are left alone.
    DecodeResult decode(const std::uint8_t* data, std::uint64_t available,
                        std::uint64_t receiver_ms) const;

    // The same checks and results without copying: the view points into `data`.
    FrameViewResult decode_view(const std::uint8_t* data, std::uint64_t available) const;
    // The same with the trailer hash of the header and payload already computed by the
    // caller (as the receive thread has it done while the frame arrives).
    FrameViewResult decode_view(const std::uint8_t* data, std::uint64_t available,
                                std::uint32_t hashed) const;

    static bool has_magic(const std::uint8_t* data, std::uint64_t size) noexcept;
    static std::uint32_t checksum(const std::uint8_t* data, std::uint64_t size) noexcept;

private:
    FrameViewResult decode_view_at(const std::uint8_t* data, std::uint64_t available,
                                   const std::uint32_t* hashed) const;

    // The frame written at `start` of `out`, which takes the frame's end as its length.
    bool encode_at(const Envelope& envelope, ByteSpan payload, bool fill, Bytes* out,
                   std::size_t start) const;
};

}  // namespace tessnet::v2
