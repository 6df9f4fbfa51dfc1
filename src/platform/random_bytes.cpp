/*
 * Calls getrandom until the span is full, since one call may deliver fewer bytes than asked or be
 * interrupted by a signal; an empty span succeeds without a call.
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vantor::platform {

std::optional<std::string> fill_random(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::string(std::strerror(errno));
        // Without this, a zero return would repeat forever, as filled would not advance.
        if (got == 0) return std::string("random source returned nothing");
        filled += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

}  // namespace vantor::platform
