#pragma once

// The "VTH1" live stream: the 13-byte record header in front of each H.264 access unit,
// the Annex B payload built from a depacketised access unit, and the stream token that
// names a relay source in its URL. Pure functions: no lock, no wait, no log.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessnet_monitor::runtime::media_supervisor {

// A finished record: the same bytes are kept as the bootstrap record, queued for the
// consumer and sent, never copied.
using StreamRecord = std::shared_ptr<const std::vector<std::uint8_t>>;

// The failure text of a step; the relay session decides what it means.
struct RelayError {
    std::string text;
    bool operator==(const RelayError&) const = default;
};

// A value or the failure.
template <class T>
using Outcome = std::variant<T, RelayError>;

inline constexpr std::uint8_t stream_magic[4] = {0x56, 0x54, 0x48, 0x31};  // "VTH1"
inline constexpr std::size_t record_header_bytes = 13;
inline constexpr std::size_t stream_token_chars = 48;
inline constexpr const char* stream_media_type = "application/vnd.vantor.h264-stream";

inline constexpr std::uint8_t flag_key_frame = 0x01;
inline constexpr std::uint8_t flag_discontinuity = 0x02;
inline constexpr std::uint8_t flag_parameter_sets = 0x04;

// 48 lower-case hexadecimal characters from 24 bytes of the system's cryptographic random
// source; "cannot create live stream token" when it fails.
Outcome<std::string> random_token();

// Appends `count` parameter sets (16-bit big-endian length, then the bytes) of `config`
// from `position` behind 4-byte start codes, and moves `position` past them. Empty text:
// success.
std::string append_parameter_sets(std::span<const std::uint8_t> config, std::size_t& position,
                                  std::size_t count, std::vector<std::uint8_t>& out);

// The Annex B bytes of `access_unit` (4-byte length-prefixed NAL units), with every SPS and
// then every PPS of the AVC decoder configuration record in front when asked. Parameter sets
// the unit carries behind one of its slices go in front of its first slice (repeats of
// ones already there left out), so that readers see one picture, not one per slice.
Outcome<std::vector<std::uint8_t>> annex_b_payload(std::span<const std::uint8_t> config,
                                                   std::span<const std::uint8_t> access_unit,
                                                   bool with_parameter_sets);

// Header (length, duration and offset big-endian, then the flags) and payload, as one
// shared buffer of exactly 13 + payload bytes.
Outcome<StreamRecord> encode_record(std::vector<std::uint8_t>&& payload, std::uint32_t duration_ms,
                                    std::int32_t composition_offset_ms, std::uint8_t flags);

// As the mailbox counts a record: its header's duration, 33 for a buffer too short to hold
// one; a key frame when the flags byte is there and has bit 0.
std::uint32_t record_duration_ms(const std::vector<std::uint8_t>& record) noexcept;
bool record_is_key_frame(const std::vector<std::uint8_t>& record) noexcept;

}  // namespace tessnet_monitor::runtime::media_supervisor
