#pragma once

#include <cstdint>
#include <string>

#include "libtessnet_ffi/wire/identifiers.hpp"
#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// QoS class 1..4 as carried in the frame header; 3 and 4 are droppable.
using QosClass = std::uint8_t;
// Message family 1..9 as carried in the frame header.
using MessageFamily = std::uint8_t;

namespace family {
inline constexpr MessageFamily session_control = 1;
inline constexpr MessageFamily authority = 2;
inline constexpr MessageFamily entity_directory = 3;
inline constexpr MessageFamily stream = 4;
inline constexpr MessageFamily action = 5;
inline constexpr MessageFamily rpc = 6;
inline constexpr MessageFamily configuration = 7;
inline constexpr MessageFamily log = 8;
inline constexpr MessageFamily media = 9;
}  // namespace family

inline constexpr std::size_t kMaxPayloadBytes = 16'777'216;

// One protocol message. A plain value: copies copy every text, list and buffer.
struct Envelope {
    std::uint8_t version_major = 2;
    std::uint8_t version_minor = 2;
    std::uint16_t reserved16 = 0;
    std::uint16_t header_length = 0;
    std::uint32_t payload_length = 0;
    QosClass qos = 1;
    MessageFamily family = 1;
    std::uint8_t operation = 0;
    std::uint16_t header_revision = 2;
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
    std::string source_uid;
    std::string channel;
    TargetSelector target;
    TypeRef type;
    std::uint64_t timestamp_ms = 0;
    std::uint32_t ttl_ms = 0;
    Bytes payload;
    std::uint32_t reserved32 = 0;
    Bytes extensions;
    std::uint32_t checksum = 0;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace tessnet::v2
