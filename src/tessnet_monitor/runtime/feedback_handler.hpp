#pragma once

// Feedback about control: action updates record the phase of one vehicle command (and an
// event each); authority statuses write the vehicle's lease for one scope. This is the one
// place that applies an authority reply to a lease; the authority requester only watches
// the lease it writes.

#include <cstddef>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"

namespace tessnet_monitor::runtime::feedback_handler {

// "received", "accepted", "running", "succeeded", "failed", "cancelled", "expired" for 1 to 7.
const char* action_phase_text(std::uint8_t phase);

// What a vehicle keeps of its actions: the states of at most this many (the one updated
// longest ago goes first), each detail cut to at most this many bytes.
inline constexpr std::size_t kActionStatesPerVehicle = 64;
inline constexpr std::size_t kActionDetailBytesLimit = 1024;

// Operation 2, "action_update". Malformed updates are dropped silently.
void process_action(model::MonitorState& state, const tessnet::v2::Message& message);

// How long a goal waits for the vehicle's first update: the time-to-live it was sent with.
inline constexpr std::uint64_t kActionUpdateWaitMs = 8000;
inline constexpr const char* kActionUpdateTimedOutText = "action update timed out after 8000 ms";

// A new goal just published: its state reads "sent" (nothing from the vehicle yet) unless
// the vehicle's first update has already come.
void record_sent(model::VehicleContext& vehicle, std::uint64_t root_action_id, const std::string& kind,
                 std::uint64_t now_ms);

// Every goal still "sent" after the wait ends as "expired" with the time-out text, in its
// state and in an event, and stops its continuous re-sending. Returns how many ended.
std::size_t expire_unanswered(model::TessnetMonitorInner& inner);

// Operation 4, "authority.status". Malformed or unmatched statuses are dropped silently.
void process_authority(model::MonitorState& state, const tessnet::v2::Message& message);

// Writes one status into a lease, with the monitor's two clocks read now: a grant
// ("CONTROLLER", reason 0, a lease time) renews at half the lease time and expires at the
// lease time on both clocks, clears the failure count and the revalidation; anything else
// but a bare "CONTROLLER" confirmation counts a failure and asks for revalidation.
void apply_authority_status(model::AuthorityLease& lease, const protocol::AuthorityStatus& status,
                            std::uint64_t correlation_id, std::uint64_t now_ms,
                            std::chrono::steady_clock::time_point now);

}  // namespace tessnet_monitor::runtime::feedback_handler
