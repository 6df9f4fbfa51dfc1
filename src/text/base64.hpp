#pragma once

// Base64 with the standard alphabet and "=" padding: the form every record of the program
// uses for bytes inside JSON (visual samples, partial reads, uploads). Also the URL-safe
// alphabet without padding (RFC 4648 section 5), the form of the update signatures.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::text {

// Length of the encoded text of `size_bytes` bytes, padding included.
constexpr std::size_t base64_encoded_size(std::size_t size_bytes) noexcept {
    return (size_bytes + 2) / 3 * 4;
}

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends to `out` without a temporary, for writers that build one large text.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

// Strict: only the standard alphabet, length a multiple of four, padding only at the end
// and with the unused bits zero. Anything else is refused rather than guessed at.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// "-" and "_" in place of "+" and "/", no "=". The decoder is as strict: no other
// characters, no padding, no length of 4n+1, unused bits zero.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace vantor::text
