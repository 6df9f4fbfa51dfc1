#pragma once

// Requests that act on an endpoint rather than on one vehicle: its team mode, its start-up
// queue and its relocalization service. Each needs a vendor profile version and evidence
// from the endpoint (an advertised capability, or the relocalization stream in its
// catalog); the support tests here are the ones the connection snapshot shows. Also the
// endpoint's relocalization reports, kept per session.

#include <optional>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::endpoint_business {

inline constexpr const char* kTeamModeCapability = "com.kestrane.vantor.team-mode.v1";
inline constexpr const char* kStartupQueueCapability = "com.kestrane.vantor.startup_queue.v1";
inline constexpr const char* kRelocalizationSuffix = ".relocalization_state";
inline constexpr std::uint16_t kTeamModeMinor = 19;
inline constexpr std::uint16_t kStartupQueueMinor = 18;
inline constexpr std::uint16_t kRelocalizationMinor = 8;

// All with the lock held.
bool connection_advertises(const TessnetMonitorInner& inner, const model::ConnectionContext& connection,
                           const std::string& capability);
bool team_mode_supported(const TessnetMonitorInner& inner, const std::string& connection_id);
// The start-up queue (`startup_queue` set) or relocalization.
bool supported(const TessnetMonitorInner& inner, const std::string& connection_id, bool startup_queue);
// The binding's connection is ACTIVE, not disconnected, with the same endpoint, peer and
// session (compared as decimal text: a leading zero never matches).
bool team_mode_owned(const TessnetMonitorInner& inner, const model::TeamModeBinding& binding);

// With the lock held (the services' round trip, which answers a poisoned lock with "monitor
// state poisoned"). A team-mode request (minor 19) must still own its endpoint and be the
// connection's only one; the others need their service supported. Sent to the endpoint,
// registered by (connection, session, id).
Published<MessageHandle> publish(TessnetMonitorInner& inner, const std::string& connection_id, std::uint16_t minor,
                                 const std::string& type_name, const model::PayloadBytes& payload,
                                 model::PendingEndpointBusinessRequest record);

// Subscribes the endpoint's relocalization stream (2 Hz, 16384 bytes) once its catalog
// lists it; nothing to do otherwise.
Published<void> subscribe_relocalization(model::MonitorState& state, const std::string& connection_id);

// One sample of the relocalization stream, kept as the session's report. Samples that do
// not decode, carry a confidence that is not finite, or come from anywhere but the
// catalogued stream of an ACTIVE connection are dropped.
void apply_relocalization(model::MonitorState& state, const tessnet::v2::Message& message,
                          const protocol::StreamSample& sample);

// With the lock held: capabilities of sessions that ended, team-mode requests that lost
// their endpoint, requests and reports of sessions that are no longer live.
void expire(TessnetMonitorInner& inner);

// Sets the state's endpoint-business and team-request expiries (their places in the
// snapshot's list).
void install_snapshot_expiry(TessnetMonitorInner& inner);

// A vendor reply (operation 2, "com.kestrane.vantor" 2.x) to an endpoint request: its raw
// payload goes to the waiter. Anything that does not match leaves the request waiting.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

}  // namespace tessnet_monitor::runtime::endpoint_business
