#pragma once

// Builds the snapshot records from the locked monitor state: an owned deep copy, taken
// under the one lock and written after it is released.
//
//   auto snapshot = take_monitor_snapshot(state);
//   nlohmann::ordered_json ipc_result = vantor::record::to_value(snapshot);
//   vantor::record::append_text(http_body, snapshot);
//
// Building changes the state in two ways that belong to it: the expiries run first, and a
// reconciled selected vehicle stays selected. The hooks come from the state itself
// (TessnetMonitorInner::snapshot_hooks, state/snapshot_hooks.hpp), so every snapshot
// applies them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::model {

// Clears a selected key that names no vehicle; with none selected and exactly one
// candidate (attached, not "offline", and on an ACTIVE connection whenever the monitor has
// any connection), selects it for good.
void reconcile_selected_vehicle(TessnetMonitorInner& inner);

// The selected vehicle's connection; else the first ACTIVE or INTERRUPTED connection by
// id; else none.
const ConnectionContext* primary_connection(const TessnetMonitorInner& inner);

TessnetManagedEntitySnapshot managed_entity_snapshot(const VehicleContext& vehicle);
TessnetAuthorityLeaseSnapshot authority_lease_snapshot(const AuthorityLease& lease,
                                                       std::chrono::steady_clock::time_point now);
TessnetConnectionSnapshot connection_snapshot(const TessnetMonitorInner& inner, const ConnectionContext& connection,
                                              const SnapshotInstant& now, const SessionProfileQuery& profiles);
TessnetVehicleSnapshot vehicle_snapshot(const VehicleContext& vehicle, const SnapshotInstant& now,
                                        bool runtime_started, LiveSessionDiagnostics live_sessions = {});

// (n - 1) x 1000 / (newest - oldest) over the ring, in single precision; 0 below two
// entries or without a later newest entry.
float local_odom_rate_hz(const std::deque<std::uint64_t>& received_at_ms) noexcept;

// "vantor.agent_id" as an unsigned decimal with an optional "+"; 0 for anything else.
std::uint32_t agent_id_from_attributes(const EntityAttributes& attributes) noexcept;

// The state's snapshot expiries, in their one order: stream subscriptions, interruption
// windows, endpoint business, team requests. An unset one is skipped.
void run_snapshot_expiries(const SnapshotExpiries& expiries, TessnetMonitorInner& inner, const SnapshotInstant& now);

// The whole snapshot at `now`, the caller holding the lock: discovery staleness (on the
// state's own monotonic clock), the state's other expiries, reconciliation, copy.
TessnetMonitorSnapshot build_monitor_snapshot(TessnetMonitorInner& inner, const SnapshotInstant& now);
// The same into `out`, whose vehicle, connection, log and event lists lend their storage:
// a caller that keeps one record between builds takes no fresh memory for them. The record
// is the same as a fresh build's, whatever `out` held.
void build_monitor_snapshot(TessnetMonitorInner& inner, const SnapshotInstant& now, TessnetMonitorSnapshot& out);

// Locks the state through its accessor, reads "now" once from the state's clock and builds
// the snapshot; the lock is released before the caller writes the record. A poisoned lock
// stops the caller with MonitorStatePoisoned.
TessnetMonitorSnapshot take_monitor_snapshot(MonitorState& state);
void take_monitor_snapshot(MonitorState& state, TessnetMonitorSnapshot& out);

}  // namespace tessnet_monitor::model
