#pragma once

// Payload bytes per second in and out of a connection, averaged over a fixed window of the
// last three wall-clock seconds, kept in one-second buckets.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tessnet_monitor::model {

struct RateBucket {
    std::uint64_t start_ms = 0;  // a multiple of 1000
    std::uint64_t byte_count = 0;

    bool operator==(const RateBucket&) const = default;
};

class ByteRate {
  public:
    static constexpr std::uint64_t bucket_ms = 1000;
    static constexpr std::uint64_t window_ms = 3000;
    static constexpr std::size_t max_buckets = 3;

    // Adds the bytes to the bucket of now_ms's second and forgets buckets that have left
    // the window, so at most three remain.
    void record(std::uint64_t bytes, std::uint64_t now_ms);

    // The window's bytes per second, whatever part of the window has data: a burst of
    // 3000 bytes in the current second reads as 1000. A bucket stamped after now_ms (the
    // clock stepped back) counts as current.
    std::uint64_t bytes_per_second(std::uint64_t now_ms) const noexcept;

    const std::deque<RateBucket>& buckets() const noexcept { return buckets_; }

  private:
    std::deque<RateBucket> buckets_;  // oldest first
};

struct TrafficMeter {
    ByteRate inbound;
    ByteRate outbound;

    void record_in(std::uint64_t bytes, std::uint64_t now_ms) { inbound.record(bytes, now_ms); }
    void record_out(std::uint64_t bytes, std::uint64_t now_ms) { outbound.record(bytes, now_ms); }

    std::uint64_t inbound_bytes_per_second(std::uint64_t now_ms) const noexcept {
        return inbound.bytes_per_second(now_ms);
    }
    std::uint64_t outbound_bytes_per_second(std::uint64_t now_ms) const noexcept {
        return outbound.bytes_per_second(now_ms);
    }
};

}  // namespace tessnet_monitor::model
