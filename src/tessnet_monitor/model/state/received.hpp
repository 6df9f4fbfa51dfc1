#pragma once

#include <cstdint>

namespace tessnet_monitor::model {

// A block as it was stored, with the wall-clock time it arrived; snapshots derive its
// freshness and age from that time.
template <class T>
struct Received {
    T value;
    std::uint64_t received_at_ms = 0;
    bool operator==(const Received&) const = default;
};

}  // namespace tessnet_monitor::model
