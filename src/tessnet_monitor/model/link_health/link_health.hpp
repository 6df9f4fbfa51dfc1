#pragma once

// A connection's liveness probing state: the recent probe round trips, the last verdict
// and the instants the link-health state machine works from. Plain data, read and written
// under the monitor lock; the state machine is the only writer besides observe_probe_rtt.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tessnet_monitor/model/link_health/connection_state.hpp"

namespace tessnet_monitor::model {

struct LinkHealth {
    using Instant = std::chrono::steady_clock::time_point;

    // Only the newest probes count towards the median.
    static constexpr std::size_t max_probe_rtt_samples = 3;
    // A round trip older than this is no longer worth showing.
    static constexpr std::uint64_t probe_rtt_shown_for_ms = 5000;

    // Both instants start at the creation time, so a new connection is neither overdue
    // for a probe nor silent since an arbitrary past.
    explicit LinkHealth(Instant created_at) noexcept
        : last_inbound_instant(created_at), next_probe_due(created_at) {}

    std::string last_inbound_family;
    std::deque<std::uint64_t> probe_rtt_samples_ms;
    std::string liveness_reason;
    std::optional<std::uint64_t> median_rtt_ms;
    std::optional<std::uint64_t> pending_probe_correlation_id;
    Instant last_inbound_instant;
    Instant next_probe_due;
    std::optional<Instant> probe_sent_instant;
    std::optional<Instant> probe_deadline;
    // End of the interruption window; none unless the connection is interrupted.
    std::optional<Instant> interrupted_until;
    std::uint64_t last_inbound_at_ms = 0;
    std::uint64_t last_probe_sent_at_ms = 0;
    std::uint64_t last_probe_confirmed_at_ms = 0;
    std::uint64_t isolated_inbound_count = 0;
    std::uint32_t liveness_failure_count = 0;
    // The last link state reported for the peer.
    bool link_up = true;
    LivenessCause liveness_cause = LivenessCause::none;

    // Keeps the sample among the newest three and makes their median the round trip.
    void observe_probe_rtt(std::uint64_t rtt_ms);

    // The round trip as a snapshot shows it: none unless a probe was confirmed at most
    // 5000 ms before now_ms (a confirmation stamped after now_ms counts as just now).
    std::optional<std::uint64_t> shown_probe_rtt_ms(std::uint64_t now_ms) const noexcept;
};

}  // namespace tessnet_monitor::model
