#pragma once

// The freshness rule of the blocks the monitor shows: a block is fresh when it is present
// and was received at most 2500 ms before "now"; its age is null when it is absent. The
// snapshots and the camera block share it.

#include <cstdint>
#include <optional>

namespace tessnet_monitor::model {

inline constexpr std::uint64_t snapshot_fresh_for_ms = 2500;

// A receive time stamped after now counts as just received.
constexpr std::uint64_t age_at(std::uint64_t received_at_ms, std::uint64_t now_ms) noexcept {
    return received_at_ms >= now_ms ? 0 : now_ms - received_at_ms;
}

struct Freshness {
    bool fresh = false;
    std::optional<std::uint64_t> age_ms;
};

constexpr Freshness freshness_at(std::optional<std::uint64_t> received_at_ms, std::uint64_t now_ms) noexcept {
    if (!received_at_ms) return {};
    const std::uint64_t age = age_at(*received_at_ms, now_ms);
    return {age <= snapshot_fresh_for_ms, age};
}

// For the blocks that carry their own receive time.
template <class Block>
Freshness freshness_of(const std::optional<Block>& block, std::uint64_t now_ms) noexcept {
    if (!block) return {};
    return freshness_at(block->received_at_ms, now_ms);
}

}  // namespace tessnet_monitor::model
