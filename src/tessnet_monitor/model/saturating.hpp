#pragma once

// Unsigned sums that stop at the largest value instead of wrapping: deadlines, counters
// and byte totals that a huge lease or a long run must not turn into a small number.

#include <cstdint>
#include <limits>

namespace tessnet_monitor {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace tessnet_monitor
