#include "tessnet_monitor/model/link_health/link_health.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tessnet_monitor::model {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

void LinkHealth::observe_probe_rtt(std::uint64_t rtt_ms) {
    probe_rtt_samples_ms.push_back(rtt_ms);
    while (probe_rtt_samples_ms.size() > max_probe_rtt_samples) probe_rtt_samples_ms.pop_front();

    std::array<std::uint64_t, max_probe_rtt_samples> sorted{};
    const auto count = probe_rtt_samples_ms.size();
    std::copy(probe_rtt_samples_ms.begin(), probe_rtt_samples_ms.end(), sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));

    const auto middle = count / 2;
    median_rtt_ms =
        count % 2 == 1 ? sorted[middle] : saturating_add(sorted[middle - 1], sorted[middle]) >> 1;
}

std::optional<std::uint64_t> LinkHealth::shown_probe_rtt_ms(std::uint64_t now_ms) const noexcept {
    if (last_probe_confirmed_at_ms == 0 || !median_rtt_ms) return std::nullopt;
    const auto age_ms =
        now_ms > last_probe_confirmed_at_ms ? now_ms - last_probe_confirmed_at_ms : 0;
    if (age_ms > probe_rtt_shown_for_ms) return std::nullopt;
    return median_rtt_ms;
}

}  // namespace tessnet_monitor::model
