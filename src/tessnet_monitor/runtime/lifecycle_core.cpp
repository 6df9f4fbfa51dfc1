/*
 * Brings the ground station's TessNet runtime up and takes it down, with the shared monitor state
 * as the only thing the two paths exchange. A start first runs a full stop, then starts the
 * library, records the runtime in the state, and only then spawns the pump and coordinators that
 * work from that state. A stop goes the other way: under one hold of the lock it ends the loops,
 * queues lease releases, empties the tables and takes the runtime out, and it shuts the library
 * down after the lock is released.
 */
#include "tessnet_monitor/runtime/lifecycle_core.hpp"

#include <utility>

#include "diagnostics/tracing_log.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/authority_coordinator.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/direct_control_coordinator.hpp"
#include "tessnet_monitor/runtime/event_pump.hpp"
#include "tessnet_monitor/runtime/stream_catalog_coordinator.hpp"
#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"
#include "tessnet_monitor/runtime/link_health/coordinator.hpp"
#include "tessnet_monitor/runtime/visual_lane.hpp"
#include "tessnet_monitor/runtime/v2_error.hpp"

namespace tessnet_monitor::runtime {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kLifecycleLogTarget = "vantor_gcs::tessnet_monitor::runtime";

struct LeaseRelease {
    std::string connection_id;
    std::string entity_uid;
    std::string scope;
};

// Works in two passes: it copies what each release needs, then publishes. publish_envelope
// receives the same mutable state, so the copies keep the walk over vehicles independent of
// whatever that call changes. The caller must hold the lock and must not yet have cleared
// connections and vehicles or taken the runtime.
void release_leases(TessnetMonitorInner& inner) {
    std::vector<LeaseRelease> releases;
    for (const auto& [key, vehicle] : inner.vehicles) {
        if (!vehicle.attached) continue;
        // One release goes out per scope, not per vehicle: an attached vehicle holding two leases
        // yields two entries with the same connection and entity.
        for (const auto& [scope, lease] : vehicle.authority_leases) {
            releases.push_back({vehicle.connection_id, vehicle.entity_uid, scope});
        }
    }
    const auto type = protocol::core_type("authority.request");
    for (const LeaseRelease& r : releases) {
        auto payload = protocol::encode_authority_request(r.scope, protocol::kAuthorityLeaseMs, false);
        if (!payload) continue;  // a scope too long to encode was never granted either
        constexpr std::uint8_t kAuthority = 2;
        constexpr std::uint8_t kRelease = 3;
        // The outcome is ignored: stop always completes.
        (void)publish_envelope(inner, r.connection_id,
                               {tessnet::v2::Target::entity({r.entity_uid}), type, *payload, "", 0, kRequestTtlMs, 1,
                                kAuthority, kRelease});
    }
}

// A start that overlapped another finds that start's flag here: raised, its loop ends
// instead of running on unowned.
void replace_stop_flag(model::StopFlag& field, model::StopFlag flag) {
    // The new flag is in place before the old one is raised. A null old flag, as on a first start,
    // is simply skipped.
    if (model::StopFlag older = std::exchange(field, std::move(flag))) older->store(true);
}

}  // namespace

// Ids 0 and 1 both give "gcs:1", and 7 gives "gcs:7", so a station left at 0 shares its uid with
// one set to 1.
std::string gcs_endpoint_uid(std::uint32_t ground_station_agent_id) {
    return "gcs:" + std::to_string(ground_station_agent_id == 0 ? 1 : ground_station_agent_id);
}

std::vector<tessnet::v2::Profile> supported_profiles() {
    return {{"org.tessnet.mobility", "mobility-v1", 1, 0},
            {"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0},
            {"com.kestrane.vantor", "vantor-v2.19", 2, 19},
            {"org.tessnet.visual", "visual-sample-v1", 1, 0},
            {"org.tessnet.media", "media-v1", 1, 0},
            {"org.tessnet.system", "system-clock-sync-v1", 1, 1},
            {"org.tessnet.shell", "shell-v1", 1, 0}};
}

Published<void> start(const SharedMonitorState& state, vantor::async::Executor& executor,
                      model::TessnetMonitorConfig config, const OutwardSenders& senders) {
    // stop takes the state lock itself, so start must not be called with it held. If the library
    // then refuses to start, the tables are already empty and the status already reads STOPPED.
    stop(*state);
    vantor::diagnostics::log_event(vantor::diagnostics::Level::info, kLifecycleLogTarget,
                                   Json{{"message", "TessNet runtime start requested"},
                                        {"event", "tessnet.runtime.start.requested"},
                                        {"tcp_listen_port", config.tcp_listen_port},
                                        {"ground_station_agent_id", config.ground_station_agent_id}});
    // This only warns; the start goes on with the built-in secret.
    if (config.shared_secret == tessnet::v2::default_shared_secret()) {
        // The secret goes in clear to every peer: the built-in one is everybody's.
        vantor::diagnostics::log_event(
            vantor::diagnostics::Level::warn, kLifecycleLogTarget,
            Json{{"message",
                  "TessNet runtime uses the built-in default shared secret; any peer that knows it can open sessions. "
                  "Configure a secret of your own for any real deployment"},
                 {"event", "tessnet.runtime.default_secret"}});
    }
    // Built while config is still whole, since config is moved into the state further down; the
    // closing log entry uses this copy.
    const std::string endpoint_uid = gcs_endpoint_uid(config.ground_station_agent_id);
    auto settings = tessnet::v2::RuntimeConfig::make(endpoint_uid, config.tcp_listen_port);
    settings.node_name = config.node_name;
    settings.shared_secret = config.shared_secret;
    settings.profiles = supported_profiles();
    // The ledger must exist before the runtime does, because the tap is handed over at start and
    // sees events from then on. The same ledger is shared by the tap, the state and the event
    // pump, so arrivals noted by one are visible to the others. The clock is copied out under the
    // lock.
    auto arrivals = std::make_shared<model::ArrivalLedger>(
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.clock; }),
        tessnet::v2::kEventChannelSlots);
    auto started = tessnet::v2::Runtime::start(settings, link_health::arrival_tap(arrivals));
    // Leaving here is clean-cut: nothing has been spawned and the state still holds what stop left
    // in it.
    if (!started) return v2_error(started.error().code);
    std::shared_ptr<tessnet::v2::Runtime> runtime = *started;
    tessnet::v2::EventReceiver events = runtime->subscribe();

    // Runtime, ledger and status change under one lock, so no reader sees RUNNING without a
    // runtime. This comes before the spawns below because their tasks look these up in the state;
    // absorb_arrivals, for one, does nothing while the ledger is null.
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // config is empty-handed after this move, so later steps must read inner.config or a copy
        // taken earlier.
        inner.config = std::move(config);
        inner.resources.runtime = runtime;
        inner.resources.arrivals = arrivals;
        inner.runtime_status = "RUNNING";
        inner.last_error.reset();
        inner.last_note = "TessNet Wire v2 runtime started";
    });
    spawn_event_pump(state, executor, std::move(events), senders, {}, arrivals);
    // These three installs are matched by the three uninstall calls in stop; a coordinator added
    // here needs its counterpart there.
    stream_catalog_coordinator::install(state, executor);
    visual_lane::install(state, executor);
    actions::media::install(state, executor);
    // The spawn runs outside the lock and takes the state itself; its flag is stored in a separate
    // locked step, where another start may already have left one. The authority and direct control
    // loops follow the same pattern.
    model::StopFlag link_health_stop = link_health::spawn(state, executor);
    model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { endpoint_business::install_snapshot_expiry(inner); });
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        replace_stop_flag(inner.resources.link_health_stop, std::move(link_health_stop));
    });
    auto authority_stop = authority_coordinator::spawn_authority_coordinator(state, executor);
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        replace_stop_flag(inner.resources.authority_stop, std::move(authority_stop));
    });
    auto direct_control_stop = direct_control_coordinator::spawn_direct_control_coordinator(state, executor);
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        replace_stop_flag(inner.resources.direct_control_stop, std::move(direct_control_stop));
    });
    vantor::diagnostics::log_event(
        vantor::diagnostics::Level::info, kLifecycleLogTarget,
        Json{{"message", "TessNet runtime started"}, {"event", "tessnet.runtime.started"}, {"endpoint_uid", endpoint_uid}});
    return {};
}

void stop(model::MonitorState& state) {
    vantor::diagnostics::log_event(
        vantor::diagnostics::Level::info, kLifecycleLogTarget,
        Json{{"message", "TessNet runtime stop requested"}, {"event", "tessnet.runtime.stop.requested"}});
    // The lambda hands the runtime out of the locked section, so the blocking shutdown below does
    // not hold up other users of the state. The pointer is null when nothing was running, which is
    // why it is tested before use.
    std::shared_ptr<tessnet::v2::Runtime> runtime =
        model::with_monitor_state(state, [](TessnetMonitorInner& inner) {
            inner.resources.stop_coordinators();
            stream_catalog_coordinator::uninstall(inner);
            visual_lane::uninstall(inner);
            actions::media::uninstall(inner);
            // Must come before the clears and before take_runtime: it reads the vehicles and their
            // leases and publishes through the runtime.
            release_leases(inner);
            // Dropping a pending record closes its one-shot: its waiter sees its request
            // cancelled.
            inner.connections.clear();
            inner.session_capabilities.clear();
            inner.vehicles.clear();
            inner.pending_planner.clear();
            inner.pending_fc_log.clear();
            inner.pending_formation.clear();
            inner.pending_mapping.clear();
            inner.pending_endpoint_business.clear();
            inner.pending_team.clear();
            inner.relocalization_results.clear();
            inner.pending_media.clear();
            inner.pending_system.clear();
            inner.shell_sessions.clear();
            // Both keys name entries of the vehicles table emptied above, so they go in the same
            // locked step and never point at a vehicle that is gone.
            inner.selected_vehicle_key.reset();
            inner.active_authority_vehicle_key.reset();
            inner.runtime_status = "STOPPED";
            return inner.resources.take_runtime();
        });
    // The library stops outside the lock; its stop writes the queued releases first. It
    // stops now even while a connect in progress still holds a reference, so a restart
    // finds the listen port free. The event channel closes with the last reference and
    // the pump ends.
    if (runtime) runtime->shutdown();
    runtime.reset();
}

}  // namespace tessnet_monitor::runtime
