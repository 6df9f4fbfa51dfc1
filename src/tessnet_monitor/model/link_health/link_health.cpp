/*
 * Keeps the median of recent probe round trips up to date as samples arrive, and decides whether
 * it is recent enough to show.
 */
#include "tessnet_monitor/model/link_health/link_health.hpp"

#include <algorithm>
#include <limits>

#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet_monitor/model/saturating.hpp"

namespace tessnet_monitor::model {

void LinkHealth::observe_probe_rtt(std::uint64_t rtt_ms) {
    probe_rtt_samples_ms.push_back(rtt_ms);
    while (probe_rtt_samples_ms.size() > max_probe_rtt_samples) probe_rtt_samples_ms.pop_front();

    const auto& s = probe_rtt_samples_ms;
    if (s.size() == 1) {
        median_rtt_ms = s[0];
    } else if (s.size() == 2) {
        // The sum stops at the maximum instead of wrapping round; 10 and 21 give 31, halved to 15.
        median_rtt_ms = saturating_add(s[0], s[1]) >> 1;
    } else {
        // Median without sorting: for 30, 20, 100 this is max(20, min(30, 100)) = 30.
        median_rtt_ms = std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), s[2]));
    }
}

std::optional<std::uint64_t> LinkHealth::shown_probe_rtt_ms(std::uint64_t now_ms) const noexcept {
    // A confirmation time of 0 means no probe was ever confirmed.
    if (last_probe_confirmed_at_ms == 0 || !median_rtt_ms) return std::nullopt;
    if (age_at(last_probe_confirmed_at_ms, now_ms) > probe_rtt_shown_for_ms) return std::nullopt;
    return median_rtt_ms;
}

}  // namespace tessnet_monitor::model
