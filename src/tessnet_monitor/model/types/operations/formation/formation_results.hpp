#pragma once

// What formations answer and report: the result of each formation operation and the last
// formation state of a vehicle. Only written. The vehicle's 64-bit counts are written as
// decimal texts, so that the console keeps every bit.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"

namespace tessnet_monitor::model::types::operations::formation {

// The identity of a formation task as the vehicle reports it.
struct TessnetFormationTaskEpoch {
    std::uint64_t domain_created_ns = 0;
    std::string origin_agent_id;
    std::uint64_t origin_sequence = 0;

    bool operator==(const TessnetFormationTaskEpoch&) const = default;
};

struct TessnetFormationOperationResult {
    bool success = false;
    std::uint32_t error_code = 0;  // 0 for leader-target and stop requests
    std::string message;
    std::optional<TessnetFormationTaskEpoch> epoch;  // only set requests report one

    bool operator==(const TessnetFormationOperationResult&) const = default;
};

// The vehicle's last formation state; a new one replaces it whole, and copies share nothing.
struct TessnetFormationStateSnapshot {
    std::uint64_t source_stamp_ns = 0;
    std::string frame_id;
    std::string agent_id;
    std::optional<TessnetFormationTaskEpoch> task_epoch;
    std::string task_payload_digest;
    std::uint64_t activation_time_domain_ns = 0;
    std::uint32_t phase = 0;
    // The protocol's number (protocol_formation_type), kept as received: a vehicle may
    // report a type this program does not know.
    std::uint32_t formation_type = 0;
    bool formation_established = false;
    bool dynamic_running = false;
    std::uint64_t dynamic_start_time_domain_ns = 0;
    bool virtual_leader_target_valid = false;
    std::string virtual_leader_team_id;
    std::optional<TessnetFormationPose> virtual_leader_target;
    std::string formation_layout_key;
    bool formation_layout_valid = false;
    std::string last_error;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetFormationStateSnapshot&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetFormationTaskEpoch>) {
    using R = TessnetFormationTaskEpoch;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFormationTaskEpoch",
        field("domainCreatedNs", &R::domain_created_ns).written_as_decimal_text(),
        field("originAgentId", &R::origin_agent_id),
        field("originSequence", &R::origin_sequence).written_as_decimal_text());
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationOperationResult>) {
    using R = TessnetFormationOperationResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFormationOperationResult",
                                     field("success", &R::success),
                                     field("errorCode", &R::error_code),
                                     field("message", &R::message), field("epoch", &R::epoch));
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationStateSnapshot>) {
    using R = TessnetFormationStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFormationStateSnapshot",
        field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("frameId", &R::frame_id), field("agentId", &R::agent_id),
        field("taskEpoch", &R::task_epoch), field("taskPayloadDigest", &R::task_payload_digest),
        field("activationTimeDomainNs", &R::activation_time_domain_ns).written_as_decimal_text(),
        field("phase", &R::phase), field("formationType", &R::formation_type),
        field("formationEstablished", &R::formation_established),
        field("dynamicRunning", &R::dynamic_running),
        field("dynamicStartTimeDomainNs", &R::dynamic_start_time_domain_ns)
            .written_as_decimal_text(),
        field("virtualLeaderTargetValid", &R::virtual_leader_target_valid),
        field("virtualLeaderTeamId", &R::virtual_leader_team_id),
        field("virtualLeaderTarget", &R::virtual_leader_target),
        field("formationLayoutKey", &R::formation_layout_key),
        field("formationLayoutValid", &R::formation_layout_valid),
        field("lastError", &R::last_error), field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model::types::operations::formation

VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationTaskEpoch);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationOperationResult);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationStateSnapshot);
