#pragma once

// One control-authority lease of a vehicle for one scope, and the vehicle's continuous
// direct-control session that re-publishes a goal while its lease allows.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tessnet/v2/type_ref.hpp"

namespace tessnet_monitor::model {

struct AuthorityLease {
    using Instant = std::chrono::steady_clock::time_point;

    // Direct control needs more lease than this left, so a renewal can land in time.
    static constexpr std::chrono::milliseconds direct_control_margin{15000};

    // A new lease waits, is not yet trusted and has every instant at `now`.
    static AuthorityLease create(std::string scope, Instant now);

    std::string scope;
    std::string state = "WAIT";  // "CONTROLLER" while the monitor holds control
    std::string detail;
    std::string last_operation;
    Instant requested_at{};
    Instant renew_at{};
    Instant expires_at{};
    Instant retry_not_before{};
    std::uint32_t lease_ttl_ms = 0;
    std::uint64_t last_correlation_id = 0;
    std::uint64_t granted_at_ms = 0;  // wall clock of the last grant
    std::uint64_t renew_at_ms = 0;
    std::uint64_t expires_at_ms = 0;
    std::uint32_t failure_count = 0;
    // Every failure ever counted, never reset by a grant: a request that fails tells by it
    // whether its failure (a rejection, a time-out) was counted already.
    std::uint64_t failures_counted = 0;
    std::uint16_t reason_code = 0;
    bool pending = false;
    bool requires_revalidation = true;

    // Held as "CONTROLLER", trusted, and with more than the margin left at `now`
    // (exactly the margin is not enough).
    bool allows_direct_control(Instant now) const noexcept;

    // One more failure for the back-off (saturating).
    void count_failure() noexcept {
        if (failure_count != std::numeric_limits<std::uint32_t>::max()) ++failure_count;
        ++failures_counted;
    }
};

struct ContinuousControl {
    enum class Mode : std::uint8_t { uav_direct_control = 0, ugv_velocity_lease = 1, gimbal_control = 2 };

    std::string authority_scope;
    tessnet::v2::TypeRef message_type;
    std::vector<std::uint8_t> payload;
    std::chrono::steady_clock::time_point next_refresh_at{};
    std::uint64_t correlation_id = 0;  // carried into every re-publication
    Mode mode = Mode::uav_direct_control;
    // When whoever started this control (a console, an HTTP client) last sent or renewed it.
    // The starter renews while its operator holds the control; once it falls silent the
    // re-sending ends and the control is ended on the vehicle (its cancel, or a UGV's hold).
    std::chrono::steady_clock::time_point starter_renewed_at{};

    static constexpr std::chrono::milliseconds refresh_interval{200};
    static constexpr std::chrono::milliseconds starter_silence_limit{1500};
};

}  // namespace tessnet_monitor::model
