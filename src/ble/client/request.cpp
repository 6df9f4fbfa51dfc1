/*
 * Turns a command payload into a request with a fresh random id and then into the encoded bytes to
 * send, each step built on the one before it; a failing random source throws instead of coming
 * back as an error value.
 */
#include "ble/client/request.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace vantor::ble::client {

std::string random_request_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the system random source failed");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, which groups the 32 digits as 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

protocol::CommandRequest build_request(protocol::CommandPayload payload) {
    return protocol::CommandRequest::make(random_request_id(), std::move(payload));
}

central::Expected<PreparedRequest> prepare_request(protocol::CommandPayload payload) {
    protocol::CommandRequest request = build_request(std::move(payload));
    // Encoded before the return below, which moves request away.
    std::string bytes = protocol::encode_request(request);
    return PreparedRequest{std::move(request), std::move(bytes)};
}

central::Expected<std::string> encode_request_bytes(protocol::CommandPayload payload) {
    auto prepared = prepare_request(std::move(payload));
    if (!prepared) return prepared.error();
    return std::move(prepared.value().bytes);
}

}  // namespace vantor::ble::client
