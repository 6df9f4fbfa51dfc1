/*
 * Makes the random tokens that name published files in URLs, and reads the wall clock their expiry
 * is measured against.
 */
#include "vantor_gateway/operations/media_tokens.hpp"

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/random_bytes.hpp"
#include "text/hex.hpp"

namespace vantor_gateway::operations_media {

vantor::platform::OrError<std::string> random_media_token() {
  unsigned char bytes[24];
  // A failed random source is passed on as the error; no token is made from a partly filled
  // buffer.
  if (auto error = vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)))) {
    return vantor::platform::OrError<std::string>::failure(std::move(*error));
  }
  return vantor::text::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vantor_gateway::operations_media
