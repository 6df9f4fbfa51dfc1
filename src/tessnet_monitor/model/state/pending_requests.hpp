#pragma once

// The fifteen kinds of request that wait for a reply. Each holds the sending half of a
// one-shot completion (except authority and topic subscription, whose handlers update a
// lease or a subscription record instead); the waiting caller holds the receiver. Taking a
// record out of its table and completing it sends once; dropping it unsent closes the
// channel, and the waiter sees `closed` instead of a reply. An authority request holds one
// never-sent channel per waiter for that reason alone: its record leaving the table
// (answered, timed out, forgotten by an interruption) wakes the waiters to read the lease.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "async/oneshot.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"
#include "tessnet_monitor/model/state/awaited_records.hpp"
#include "tessnet_monitor/model/state/request_identities.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"
#include "tessnet_monitor/model/types/team/team.hpp"

namespace tessnet_monitor::model {

// A reply that failed, with the text the waiter returns.
struct ReplyError {
    std::string text;
    bool operator==(const ReplyError&) const = default;
};

// Success that carries nothing but the fact.
struct Acknowledged {
    bool operator==(const Acknowledged&) const = default;
};

template <class T>
using ReplyOr = std::variant<T, ReplyError>;

template <class T>
using Completion = vantor::async::OneshotSender<ReplyOr<T>>;

using PayloadBytes = std::vector<std::uint8_t>;

// Keys of the monitor-wide tables.
using ConnectionRequestKey = std::tuple<std::string, std::uint64_t>;                  // connection id, request id
using SessionRequestKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;      // connection id, session id, request id
using SessionKey = std::tuple<std::string, std::uint64_t>;                            // connection id, session id
using SessionPeerKey = std::tuple<std::string, std::string, std::uint64_t>;            // connection id, peer id, session id

// Kept in the connection's context, by request id.

struct PendingAttachmentRequest {
    std::optional<Completion<Acknowledged>> completion;  // a detach may go unwatched
    std::uint8_t expected_reply_operation = 0;           // 5 attach, 7 detach
};

struct PendingAuthorityRequest {
    std::string vehicle_key;
    std::string entity_uid;
    std::string scope;
    std::uint8_t action = 0;  // 1 claim, 2 renew, 3 release
    // Closed, never sent: one per caller waiting on this request.
    std::vector<vantor::async::OneshotSender<Acknowledged>> watchers{};
};

struct PendingFeatureRequest {
    std::string expected_type_name;
    Completion<Acknowledged> completion;
};

struct PendingConfigurationRequest {
    std::string resource_id;
    std::string variant_id;
    Completion<Acknowledged> completion;
    std::uint8_t expected_reply_operation = 0;  // the request's code plus one
};

struct PendingRuntimeLogRequest {
    std::optional<std::string> expected_runtime_id;  // none for a list
    std::uint64_t cursor = 0;
    Completion<Acknowledged> completion;
    std::uint8_t expected_reply_operation = 0;  // 2 list, 4 read
};

struct PendingTopicSubscriptionRequest {
    std::string stream_uid;
    std::string topic_name;
    std::string type_name;
    std::uint64_t requested_at_ms = 0;
    float max_rate_hz = 0.0F;
    std::uint32_t max_payload_bytes = 0;
    bool subscribe = false;
    bool previously_subscribed = false;
    bool tracked = false;  // asked for by the operator, so listed in the snapshot
};

// Kept in the connection's shell session, by request id.

struct PendingShellRequest {
    std::string expected_type_name;
    std::optional<std::string> session_uid;
    Completion<PayloadBytes> completion;
};

// Kept in the monitor state.

struct PendingMediaRequest {
    std::string vehicle_key;
    std::string expected_type_name;
    Completion<PayloadBytes> completion;
    std::uint8_t expected_family = 0;
    std::uint8_t expected_operation = 0;  // 2 for an RPC, else the request's own code
};

struct PendingSystemRequest {
    std::string expected_type_name;
    Completion<PayloadBytes> completion;
};

struct PendingPlannerRequest {
    std::string expected_type_name;
    Completion<types::operations::TessnetPlannerOperationResult> completion;
};

struct PendingFcLogRequest {
    std::string expected_type_name;
    Completion<PayloadBytes> completion;
};

struct PendingMappingRequest {
    std::string expected_type_name;
    Completion<TessnetMappingOperationResult> completion;
};

struct PendingFormationRequest {
    std::string expected_type_name;
    std::optional<FormationRequestIdentity> identity;
    Completion<types::operations::formation::TessnetFormationOperationResult> completion;
};

// What a team-mode request was sent for, so that its reply is applied to the same
// connection and session.
struct TeamModeBinding {
    std::string connection_id;
    std::string endpoint_uid;
    std::string peer_id;
    std::string session_id;  // decimal text
    bool operator==(const TeamModeBinding&) const = default;
};

struct PendingEndpointBusinessRequest {
    std::string expected_type_name;
    std::optional<TeamModeBinding> team_mode;
    bool requested_enabled = false;
    Completion<PayloadBytes> completion;
    std::uint16_t minor_version = 0;  // 19 team mode, 18 start-up queue, 8 relocalization
};

struct PendingTeamRequest {
    TeamContext context;
    TeamOperation operation;
    Completion<TeamReply> completion;
};

}  // namespace tessnet_monitor::model
