#include "tessnet_monitor/model/link_health/traffic_meter.hpp"

#include <limits>

#include "tessnet_monitor/model/saturating.hpp"

namespace tessnet_monitor::model {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    return a != 0 && b > u64_max / a ? u64_max : a * b;
}

std::uint64_t difference_or_zero(std::uint64_t later, std::uint64_t earlier) noexcept {
    return later > earlier ? later - earlier : 0;
}

}  // namespace

void ByteRate::record(std::uint64_t bytes, std::uint64_t now_ms) {
    const std::uint64_t start_ms = now_ms - now_ms % bucket_ms;
    if (!buckets_.empty() && buckets_.back().start_ms == start_ms) {
        buckets_.back().byte_count = saturating_add(buckets_.back().byte_count, bytes);
    } else {
        buckets_.push_back({start_ms, bytes});
    }
    while (difference_or_zero(start_ms, buckets_.front().start_ms) >= window_ms)
        buckets_.pop_front();
    // A clock that keeps stepping back appends buckets older than the front, which the
    // window rule never removes; the cap keeps the queue bounded all the same.
    while (buckets_.size() > max_buckets) buckets_.pop_front();
}

std::uint64_t ByteRate::bytes_per_second(std::uint64_t now_ms) const noexcept {
    std::uint64_t sum = 0;
    for (const auto& bucket : buckets_) {
        if (difference_or_zero(now_ms, bucket.start_ms) < window_ms)
            sum = saturating_add(sum, bucket.byte_count);
    }
    return saturating_mul(sum, 1000) / window_ms;
}

}  // namespace tessnet_monitor::model
