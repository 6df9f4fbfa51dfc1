#pragma once

// All mutable state of the monitor, in one record behind one lock (monitor_state.hpp).
// Created once per process; monitor start and stop change its contents but never replace
// it. Every table is an ordered map, so snapshots list entries without sorting.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessnet_monitor/model/config/discovery_device.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/state/awaited_records.hpp"
#include "tessnet_monitor/model/state/connection_context.hpp"
#include "tessnet_monitor/model/state/deferred_completions.hpp"
#include "tessnet_monitor/model/state/live_view_session.hpp"
#include "tessnet_monitor/model/state/message_routes.hpp"
#include "tessnet_monitor/model/state/monitor_clock.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/state/runtime_hooks.hpp"
#include "tessnet_monitor/model/state/runtime_resources.hpp"
#include "tessnet_monitor/model/state/shell_state.hpp"
#include "tessnet_monitor/model/state/snapshot_hooks.hpp"
#include "tessnet_monitor/model/state/vehicle_context.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"

namespace tessnet_monitor::model {

using types::operations::events::TessnetMonitorEventEntry;
using types::operations::events::TessnetMonitorLogEntry;

struct TessnetMonitorInner {
    static constexpr std::size_t max_events = 200;
    static constexpr std::size_t max_logs = 300;

    // The built-in configuration, stopped, with empty tables.
    explicit TessnetMonitorInner(MonitorClock clock = {});

    RuntimeResources resources;
    TessnetMonitorConfig config;
    std::string runtime_status = "STOPPED";
    std::optional<std::string> last_error;
    std::string last_note = "等待启动";
    std::map<std::string, TessnetDiscoveryDevice> discovered_devices;
    std::map<SessionPeerKey, std::vector<std::string>> session_capabilities;
    std::string selected_device_id;  // empty: none
    std::map<std::string, ConnectionContext> connections;
    std::map<std::string, VehicleContext> vehicles;
    std::optional<std::string> selected_vehicle_key;
    std::optional<std::string> active_authority_vehicle_key;
    std::map<ConnectionRequestKey, PendingMediaRequest> pending_media;
    std::map<SessionRequestKey, PendingPlannerRequest> pending_planner;
    std::map<SessionRequestKey, PendingFcLogRequest> pending_fc_log;
    std::map<SessionRequestKey, PendingFormationRequest> pending_formation;
    std::map<SessionRequestKey, PendingMappingRequest> pending_mapping;
    std::map<SessionRequestKey, PendingEndpointBusinessRequest> pending_endpoint_business;
    std::map<SessionRequestKey, PendingTeamRequest> pending_team;
    std::map<SessionKey, types::endpoint_business::TessnetRelocalizationSnapshot> relocalization_results;
    std::map<ConnectionRequestKey, PendingSystemRequest> pending_system;
    std::map<std::string, ShellState> shell_sessions;
    std::map<std::string, LiveViewSession> live_view_sessions;
    std::vector<TessnetMonitorLogEntry> logs;
    std::vector<TessnetMonitorEventEntry> events;
    std::uint64_t next_log_id = 1;
    std::uint64_t next_event_id = 1;
    std::uint64_t next_discovery_sequence = 1;
    bool discovery_started = false;
    bool discovery_running = false;

    MonitorClock clock;
    // Sent by the lock's accessor once the holder is done (deferred_completions.hpp).
    DeferredCompletions completions;
    // Applied by every snapshot; set by the subsystems that own the expiries, the profile
    // query and the live relay.
    SnapshotHooks snapshot_hooks;
    // Set by the runtime modules that fill them (runtime_hooks.hpp).
    RuntimeHooks runtime_hooks;
    // Remembered by the lookups that read the state (message_routes.hpp).
    mutable MessageRoutes message_routes;

    std::uint64_t now_ms() const { return clock.now_ms(); }

    // The connection when it is ACTIVE and neither closed nor disconnected by the operator.
    const ConnectionContext* active_connection(const std::string& connection_id) const;
    ConnectionContext* active_connection(const std::string& connection_id);

    // The connection when it still runs that session, in any state; replies of an older
    // session find nothing.
    ConnectionContext* connection_for_session_mut(const std::string& connection_id, std::uint64_t session_id);

    // Completes a pending request once the lock is released; the record's sender goes with it.
    template <class T>
    void complete(Completion<T> completion, ReplyOr<T> reply) {
        completions.send(std::move(completion), std::move(reply));
    }
};

// Appends the entry under the next event id; the newest 200 stay.
void push_event(TessnetMonitorInner& inner, TessnetMonitorEventEntry entry);

// Appends a log entry under the next log id, stamped with the wall clock; the newest 300 stay.
void push_log(TessnetMonitorInner& inner, std::string level, std::string source, std::string message);

}  // namespace tessnet_monitor::model
