#pragma once

// The endpoint's answers to stream subscriptions: the confirmed standard and shell streams
// of a connection, the operator's topic-subscription records and the connection's last
// error. Unanswered requests expire when a snapshot is built 8000 ms or more after them.

#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::stream_subscription_handler {

inline constexpr std::uint64_t kConfirmationTimeoutMs = 8000;
inline constexpr std::string_view kStandardTimedOut = "standard stream subscription confirmation timed out";
inline constexpr std::string_view kStandardUidMismatch = "standard stream subscription response UID mismatch";
inline constexpr std::string_view kStandardRejected = "Bridge rejected standard stream subscription";

// One "stream.subscription_status" reply; takes the lock itself. Undecodable, unknown or
// late replies change nothing.
void process(model::MonitorState& state, const tessnet::v2::Message& message);

// A failed operator subscription: the record shows the state before the request.
void update_failed_subscription(model::ConnectionContext& connection, model::PendingTopicSubscriptionRequest request,
                                std::uint64_t correlation_id, const std::string& text, std::uint64_t now_ms);

// Under the snapshot's lock, with the snapshot's wall clock.
void expire(model::TessnetMonitorInner& inner, std::uint64_t now_ms);

}  // namespace tessnet_monitor::runtime::stream_subscription_handler
