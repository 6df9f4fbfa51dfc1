/*
 * Rewrites length-prefixed H.264 access units with start codes and wraps the result in records
 * with a fixed big-endian header. annex_b_payload can first write the parameter sets from the
 * decoder configuration, by way of append_parameter_sets, and then puts the access unit's own NAL
 * units in order. encode_record adds the header, and record_duration_ms and record_is_key_frame
 * read it back without touching the payload. Malformed input comes back as a RelayError holding a
 * text. random_token stands apart and makes the stream's hex token.
 */
#include "tessnet_monitor/runtime/media/h264_format.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>

#include "platform/random_bytes.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::runtime::media_supervisor {
namespace {

constexpr std::uint8_t start_code[4] = {0, 0, 0, 1};

void put_be32(std::uint8_t* out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t be32(const std::uint8_t* in) noexcept {
    // Each byte is widened before its shift; left as a promoted int, a high first byte would be
    // shifted into the sign bit. The bytes 0, 0, 1, 2 give 258.
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

void append_nal(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    out.insert(out.end(), std::begin(start_code), std::end(start_code));
    out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

Outcome<std::string> random_token() {
    unsigned char bytes[stream_token_chars / 2];
    // A result that tests true means failure here.
    if (vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)))) {
        return RelayError{"cannot create live stream token"};
    }
    // Each byte becomes two hex digits, which is why the buffer is half of stream_token_chars.
    return vantor::text::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Reads `count` sets, each behind a two-byte length, and leaves `position` just past the last one
// so the caller can read on from there. An empty string means success. After an error `out` may
// already hold the sets before the bad one.
std::string append_parameter_sets(std::span<const std::uint8_t> config, std::size_t& position,
                                  std::size_t count, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        // The first test keeps the unsigned subtraction from wrapping around.
        if (position > config.size() || config.size() - position < 2) return "truncated H.264 length";
        // Big-endian: the bytes 0x01, 0x02 give 258.
        const std::size_t length = (std::size_t{config[position]} << 8) | config[position + 1];
        position += 2;
        if (config.size() - position < length) return "truncated H.264 parameter set";
        append_nal(out, config.subspan(position, length));
        position += length;
    }
    return {};
}

namespace {

// Sequence and picture parameter sets (with the SPS extension): they belong in front of the
// picture that uses them.
bool is_parameter_set(std::span<const std::uint8_t> nal) noexcept {
    if (nal.empty()) return false;
    // The NAL type is in the low five bits: 0x67 gives 7, a sequence parameter set, and 0x68 gives
    // 8, a picture parameter set.
    const unsigned type = nal[0] & 0x1F;
    return type == 7 || type == 8 || type == 13;
}

// Slices of a picture: the coded data itself.
bool is_slice(std::span<const std::uint8_t> nal) noexcept {
    if (nal.empty()) return false;
    const unsigned type = nal[0] & 0x1F;
    return type >= 1 && type <= 5;
}

// Whether `nal` already stands behind a start code in `out`.
bool already_written(const std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    std::size_t at = 0;
    while (at + 4 + nal.size() <= out.size()) {
        const auto found = std::search(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
                                       std::begin(start_code), std::end(start_code));
        if (found == out.end()) return false;
        const std::size_t begin = static_cast<std::size_t>(found - out.begin()) + 4;
        const auto next = std::search(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(),
                                      std::begin(start_code), std::end(start_code));
        const std::size_t end = static_cast<std::size_t>(next - out.begin());
        // Whole units are compared, from one start code to the next or to the end of `out`, so a
        // set that is merely the beginning of a longer one does not match.
        if (end - begin == nal.size() && std::equal(nal.begin(), nal.end(), out.begin() + static_cast<std::ptrdiff_t>(begin))) {
            return true;
        }
        at = end;
    }
    return false;
}

}  // namespace

Outcome<std::vector<std::uint8_t>> annex_b_payload(std::span<const std::uint8_t> config,
                                                   std::span<const std::uint8_t> access_unit,
                                                   bool with_parameter_sets) {
    std::vector<std::uint8_t> out;
    out.reserve(access_unit.size() + 128);
    if (with_parameter_sets) {
        // Needs more than six bytes, since byte 5 holds the SPS count and the sets start at byte
        // 6.
        if (config.size() <= 6 || config[0] != 1) return RelayError{"invalid H.264 AVCDecoderConfigurationRecord"};
        std::size_t position = 6;
        // Only the low five bits are the count: 0xE1 means one set.
        if (auto error = append_parameter_sets(config, position, config[5] & 0x1F, out); !error.empty()) {
            return RelayError{error};
        }
        // The sequence sets may end exactly where the configuration does, so this is checked
        // before the count byte is read.
        if (position >= config.size()) return RelayError{"missing H.264 PPS count"};
        const std::size_t pps_count = config[position++];
        if (auto error = append_parameter_sets(config, position, pps_count, out); !error.empty()) return RelayError{error};
    }
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t offset = 0;
    while (offset < access_unit.size()) {
        // Every NAL unit is expected behind a four-byte length.
        if (access_unit.size() - offset < 4) return RelayError{"truncated H.264 length"};
        const std::size_t length = be32(access_unit.data() + offset);
        offset += 4;
        if (access_unit.size() - offset < length) return RelayError{"truncated H.264 access unit"};
        // These are views into access_unit; the bytes are copied only when append_nal writes them.
        units.push_back(access_unit.subspan(offset, length));
        offset += length;
    }
    // Some cameras (GStreamer's payloader among them) repeat the parameter sets before every
    // slice of a key frame. A reader takes a parameter set behind a slice for the start of
    // the next picture (as H.264 says): it would cut the picture into slivers and decode
    // each one as a picture of its own, the rest of it missing. So parameter sets that
    // follow a slice go in front of the picture's first slice, and a repeat of one already
    // in front is left out.
    const auto first_slice = std::find_if(units.begin(), units.end(), is_slice);
    // Without a slice first_slice is the end, so this loop writes everything in its order and the
    // two below do nothing.
    for (auto unit = units.begin(); unit != first_slice; ++unit) append_nal(out, *unit);
    for (auto unit = first_slice; unit != units.end(); ++unit) {
        if (is_parameter_set(*unit) && !already_written(out, *unit)) append_nal(out, *unit);
    }
    // With SPS, PPS, slice A, SPS, PPS, slice B and identical repeats, the output is SPS, PPS, A,
    // B. Units other than parameter sets keep their order.
    for (auto unit = first_slice; unit != units.end(); ++unit) {
        if (!is_parameter_set(*unit)) append_nal(out, *unit);
    }
    return out;
}

Outcome<StreamRecord> encode_record(std::vector<std::uint8_t>&& payload, std::uint32_t duration_ms,
                                    std::int32_t composition_offset_ms, std::uint8_t flags) {
    // Takes the buffer over at once, so the caller's payload is given up even if the size is
    // refused.
    std::vector<std::uint8_t> taken = std::move(payload);
    if (taken.size() > std::numeric_limits<std::uint32_t>::max()) return RelayError{"H.264 access unit is too large"};
    std::vector<std::uint8_t> record(record_header_bytes + taken.size());
    // Header layout: bytes 0 to 3 payload size, 4 to 7 duration, 8 to 11 composition offset, 12
    // flags. The readers below and FrameMailbox::push rely on these positions, so they must change
    // together.
    put_be32(record.data(), static_cast<std::uint32_t>(taken.size()));
    put_be32(record.data() + 4, duration_ms);
    // A negative offset is stored as its two's complement bits, so -1 becomes four 0xFF bytes.
    put_be32(record.data() + 8, static_cast<std::uint32_t>(composition_offset_ms));
    record[12] = flags;
    std::copy(taken.begin(), taken.end(), record.begin() + record_header_bytes);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(record));
}

std::uint32_t record_duration_ms(const std::vector<std::uint8_t>& record) noexcept {
    // A record too short to hold a duration counts as 33 ms rather than nothing, so it still uses
    // up mailbox budget.
    return record.size() < 8 ? 33 : be32(record.data() + 4);
}

bool record_is_key_frame(const std::vector<std::uint8_t>& record) noexcept {
    // The size is tested first, so a record shorter than the header is simply no key frame.
    return record.size() >= record_header_bytes && (record[12] & flag_key_frame) != 0;
}

}  // namespace tessnet_monitor::runtime::media_supervisor
