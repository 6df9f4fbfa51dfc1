/*
 * Draws the nonce that ties a reply to its query and decides which endpoint uid texts are well
 * formed. The random path only gathers eight bytes and hands them to the fixed-input conversion,
 * so both share one byte order and one treatment of zero.
 */
#include "tessnet_monitor/discovery/wire.hpp"

#include <span>
#include <stdexcept>
#include <string>

#include "platform/random_bytes.hpp"

namespace tessnet_monitor::discovery {

namespace {

// Plain range tests, so the answer does not depend on the locale and a negative char falls outside
// each range.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::uint64_t nonce_from_bytes(std::span<const std::uint8_t, 8> bytes) {
    std::uint64_t nonce = 0;
    // The first byte ends up most significant: 01 00 00 00 00 00 00 02 gives 0x0100000000000002.
    for (std::uint8_t b : bytes) nonce = (nonce << 8) | b;
    return nonce == 0 ? 1 : nonce;
}

std::uint64_t random_nonce() {
    std::uint8_t bytes[8];
    if (auto error = vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)))) {
        throw std::runtime_error("OS randomness for TessNet discovery nonce: " + *error);
    }
    return nonce_from_bytes(std::span<const std::uint8_t, 8>(bytes));
}

bool valid_endpoint_uid(std::string_view uid) {
    if (uid.size() == 6) {
        for (char c : uid) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    // The length test comes first and keeps the indexes below in range. "VA1b000000000042" passes.
    if (uid.size() != 16 || uid[0] != 'V') return false;
    for (std::size_t i = 1; i < 4; ++i) {
        if (!is_alnum(uid[i])) return false;
    }
    for (std::size_t i = 4; i < 16; ++i) {
        if (!is_digit(uid[i])) return false;
    }
    return true;
}

}  // namespace tessnet_monitor::discovery
