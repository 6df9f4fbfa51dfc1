#pragma once

// The steps every configuration message codec shares. Encoding: write every field, and
// return the bytes only if no write broke a limit (no valid payload is empty, so empty
// means refused). Decoding: fill a fresh message, require the exact end of the payload,
// and touch the caller's message only on success.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libtessnet_ffi/wire/configuration_buffer.hpp"
#include "libtessnet_ffi/wire/configuration_values.hpp"

namespace tessnet {

inline constexpr std::uint8_t kLastConfigStatus =
    static_cast<std::uint8_t>(ConfigStatus::internal_error);

template <typename WriteFields>
std::vector<std::uint8_t> encode_fields(WriteFields write_fields) {
    BufferWriter writer;
    write_fields(writer);
    return writer.ok ? std::move(writer.bytes) : std::vector<std::uint8_t>{};
}

template <typename Message, typename ReadFields>
bool parse_request(const std::vector<std::uint8_t>& payload, Message* out, ReadFields read_fields) {
    if (out == nullptr) return false;
    Message message;
    BufferReader reader{&payload};
    if (!read_fields(reader, message) || !reader.at_end()) return false;
    *out = std::move(message);
    return true;
}

// A response opens with the status byte, refused above internal_error before anything else
// is looked at, and the message text; the body reader takes the message's own fields.
template <typename Message, typename ReadBody>
bool parse_payload(const std::vector<std::uint8_t>& payload, Message* out, ReadBody read_body) {
    if (out == nullptr || payload.empty() || payload.front() > kLastConfigStatus) return false;
    Message message;
    BufferReader reader{&payload};
    std::uint8_t status = 0;
    if (!reader.read_u8(&status) || !reader.read_string(&message.message)) return false;
    message.status = static_cast<ConfigStatus>(status);
    if (!read_body(reader, message) || !reader.at_end()) return false;
    *out = std::move(message);
    return true;
}

// Writes the status byte as held and the message text.
template <typename Response>
void write_response_header(BufferWriter& writer, const Response& response) {
    writer.write_u8(static_cast<std::uint8_t>(response.status));
    writer.write_string(response.message);
}

}  // namespace tessnet
