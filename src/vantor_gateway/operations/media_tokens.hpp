#pragma once

// What every published cached file shares: its download token and the clock of its expiry.

#include <cstdint>
#include <string>

#include "platform/or_error.hpp"

namespace vantor_gateway::operations_media {

// 48 lower-case hex digits from 24 bytes of the system's cryptographic random source. A
// token names a file for whoever holds it, so it must not be guessable.
vantor::platform::OrError<std::string> random_media_token();

// Wall-clock milliseconds since the Unix epoch (0 if the clock reads before it).
std::uint64_t now_ms();

}  // namespace vantor_gateway::operations_media
