/*
 * Opens and ends TessNet connections, runs the discovery scan and records the operator's
 * selection, with a snapshot of the monitor state as the usual answer. The three connect entry
 * points take one shared lifecycle mutex, settle an endpoint from the configuration, the arguments
 * or a discovered device, and pass it to connect_locked, which clears dead connections to that
 * endpoint before it opens a new one. State is read and changed in short steps under the state
 * lock. Scanning, connecting and the final part of a retirement run between those steps, so they
 * do not hold it.
 */
#include "tessnet_monitor/services/lifecycle.hpp"

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/tracing_log.hpp"
#include "session_log/session_log.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/discovery_state.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/stream_catalog.hpp"
#include "tessnet_monitor/runtime/system_clock.hpp"
#include "tessnet_monitor/services/retirement.hpp"

namespace tessnet_monitor::services {

namespace {

using Json = nlohmann::ordered_json;
using model::ConnectionState;
using model::TessnetMonitorInner;
using vantor::diagnostics::Level;
using vantor::diagnostics::log_event;
using Clock = std::chrono::steady_clock;
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::services::lifecycle";

// Live covers a connection still being set up as well as an active one. Any other state, such as
// interrupted, counts as dead and lets prepare_endpoint_connection retire it.
bool is_live(ConnectionState s) {
    return s == ConnectionState::handshaking || s == ConnectionState::authenticated ||
           s == ConnectionState::negotiated || s == ConnectionState::verifying || s == ConnectionState::active;
}

std::string unknown_device(const std::string& id) { return "unknown discovered TessNet endpoint: " + id; }

// Measured on the steady clock, so a change of the wall clock does not distort it. Fractions are
// cut off: 1999.9 ms gives 1999. `since` must lie in the past, as a negative span would wrap to a
// huge unsigned value.
std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

using ScanResult = boost::system::result<std::vector<model::ScanReply>, std::string>;

// The scan on the blocking pool; a scan that throws (the random source failed) ends as the
// worker's failure instead of taking the pool thread down.
struct LanScanJob {
    // Copies taken under the state lock: the job runs on another thread and must not reach into
    // the shared state.
    std::string remote_ip;
    std::string shared_secret;
    discovery::ScanEnvironment environment;

    // Every exception becomes an error text. The caller relies on this: it clears
    // discovery_running after the await, and an exception passing through would leave the flag set
    // and block later scans.
    ScanResult operator()() const {
        try {
            return discovery::scan(remote_ip, shared_secret, environment);
        } catch (const std::exception& e) {
            return std::string("TessNet discovery worker failed: ") + e.what();
        } catch (...) {
            return std::string("TessNet discovery worker failed: unknown failure");
        }
    }
};

struct Endpoint {
    // Set only when connecting to a discovered device; the other two paths leave it empty, and
    // their connections are matched by address and port.
    std::optional<std::string> endpoint_uid;
    std::string remote_ip;
    std::uint16_t remote_tcp_port = 0;
};

// Steps 3 and 4 of every connect, the lifecycle mutex held by the caller.
boost::asio::awaitable<Published<TessnetMonitorSnapshot>> connect_locked(SharedMonitorState state,
                                                                        vantor::async::Executor& executor,
                                                                        Endpoint endpoint) {
    // False means a live connection to this endpoint exists already. That counts as success: the
    // caller gets the current snapshot and no second connection is opened.
    if (!prepare_endpoint_connection(*state, endpoint.endpoint_uid, endpoint.remote_ip, endpoint.remote_tcp_port)) {
        co_return model::take_monitor_snapshot(*state);
    }
    auto connecting = runtime::connect(state, executor, endpoint.remote_ip, endpoint.remote_tcp_port);
    auto connected = co_await std::move(connecting);
    // On failure the error is passed on as it is; the dead connections retired above stay retired.
    if (!connected) co_return connected.error();
    co_return model::take_monitor_snapshot(*state);
}

}  // namespace

// One instance for the whole process, so connects from every entry point queue behind each other.
// Otherwise two of them could both find no live connection and both open one.
vantor::async::AsyncMutex<std::monostate>& lifecycle_mutex() {
    // Never destroyed: a connect still queued at exit must not meet a dead mutex.
    static auto* mutex = new vantor::async::AsyncMutex<std::monostate>();
    return *mutex;
}

// Returns whether a new connection should be opened, and retires the dead ones to the same
// endpoint along the way. With one active and one interrupted match, the interrupted one is
// retired and the result is false; with only the interrupted one, it is retired and the result is
// true. No match at all gives true.
bool prepare_endpoint_connection(model::MonitorState& state, const std::optional<std::string>& endpoint_uid,
                                 const std::string& remote_ip, std::uint16_t remote_tcp_port) {
    struct Prepared {
        bool connect = true;
        std::vector<RetiredConnection> retired;
    };
    Prepared prepared = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        Prepared p;
        bool by_uid = false;
        // The uid decides only if some connection carries it. If it is absent, empty or unknown
        // here, address and port decide, which still finds a connection that has another uid or
        // none yet.
        if (endpoint_uid && !endpoint_uid->empty()) {
            for (const auto& [id, c] : inner.connections) by_uid = by_uid || c.endpoint_uid == *endpoint_uid;
        }
        // Ids and states are copied first, because retiring takes a connection out of the map,
        // which must not happen while a loop walks it.
        std::vector<std::pair<std::string, ConnectionState>> matching;
        for (const auto& [id, c] : inner.connections) {
            const bool matches = by_uid ? c.endpoint_uid == *endpoint_uid
                                        : c.remote_ip == remote_ip && c.remote_tcp_port == remote_tcp_port;
            if (matches) matching.emplace_back(id, c.state);
        }
        // A single live match is enough to turn the new connection down.
        for (const auto& [id, s] : matching) p.connect = p.connect && !is_live(s);
        for (const auto& [id, s] : matching) {
            if (!is_live(s)) p.retired.push_back(retire_connection_locked(inner, id));
        }
        return p;
    });
    // Runs after the state lock is released; only the removal itself needed it.
    finish_retirements(std::move(prepared.retired));
    return prepared.connect;
}

// Besides marking the device, this copies its address and ports into the configuration, so a later
// plain connect goes to the selected endpoint. An unknown id changes nothing.
Published<void> select_discovered_device(model::MonitorState& state, const std::string& device_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Published<void> {
        const auto found = inner.discovered_devices.find(device_id);
        if (found == inner.discovered_devices.end()) return unknown_device(device_id);
        inner.selected_device_id = device_id;
        // Rewrites the flag on every device, so the previous selection is cleared in the same pass
        // and exactly one device ends up selected.
        for (auto& [id, device] : inner.discovered_devices) device.selected = id == device_id;
        const model::TessnetDiscoveryDevice& device = found->second;
        inner.config.remote_ip = device.source_ip;
        inner.config.remote_tcp_port = device.tcp_listen_port;
        inner.config.udp_target_port = device.udp_bind_port;
        inner.last_note = "selected Wire v2 endpoint: " + device.endpoint_id;
        model::push_log(inner, "info", "discovery", "selected discovered endpoint");
        return {};
    });
}

Published<TessnetMonitorSnapshot> tessnet_monitor_select_discovered_device_inner(model::MonitorState& state,
                                                                               const std::string& device_id) {
    if (auto selected = select_discovered_device(state, device_id); !selected) return selected.error();
    return model::take_monitor_snapshot(state);
}

// Changes only the selected key and the note; unlike selecting a device, it leaves the connection
// settings alone.
Published<TessnetMonitorSnapshot> tessnet_monitor_select_vehicle_inner(model::MonitorState& state,
                                                                       const std::string& vehicle_key) {
    auto selected = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Published<void> {
        if (!inner.vehicles.contains(vehicle_key)) return "unknown TessNet entity: " + vehicle_key;
        inner.selected_vehicle_key = vehicle_key;
        inner.last_note = "selected entity: " + vehicle_key;
        return {};
    });
    if (!selected) return selected.error();
    return model::take_monitor_snapshot(state);
}

TessnetMonitorSnapshot tessnet_monitor_snapshot_inner(model::MonitorState& state) {
    return model::take_monitor_snapshot(state);
}

// Runs in three steps: claim the running flag and copy the settings under the lock, scan without
// it, then store the result under it again.
boost::asio::awaitable<TessnetMonitorSnapshot> tessnet_monitor_start_discovery_inner(
    SharedMonitorState state, vantor::async::Executor& executor, discovery::ScanEnvironment environment) {
    const auto started = Clock::now();
    auto job = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> std::optional<LanScanJob> {
        // Check and claim share one locked step, so two callers cannot both start a scan. The
        // second does not wait for the first: it gets the present snapshot at once, with the scan
        // still running.
        if (inner.discovery_running) return std::nullopt;
        inner.discovery_running = true;
        return LanScanJob{inner.config.remote_ip, inner.config.shared_secret, environment};
    });
    if (!job) co_return model::take_monitor_snapshot(*state);

    // The scan blocks, so it goes to the blocking pool and this coroutine is suspended meanwhile.
    auto scanning = executor.run_blocking(std::move(*job));
    ScanResult scanned = co_await std::move(scanning);
    const std::uint16_t discovery_port = discovery::discovery_port_from_env();
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // Cleared before the outcome is looked at, so a failed scan can be repeated too.
        inner.discovery_running = false;
        const std::uint64_t ms = elapsed_ms(started);
        // A failure stores its text and returns before the merge, so the devices known from
        // earlier scans are not touched by it.
        if (!scanned) {
            log_event(Level::warn, kLogTarget,
                      Json{{"event", "tessnet.discovery.scan_failed"}, {"elapsed_ms", ms}, {"error", scanned.error()}});
            inner.last_note = "TessNet discovery failed";
            inner.last_error = scanned.error();
            return;
        }
        // A completed scan clears the last error whatever had set it, even when it found 0
        // endpoints.
        inner.last_error.reset();
        inner.last_note = "TessNet discovery completed: " + std::to_string(scanned->size()) + " endpoint(s) in " +
                          std::to_string(ms) + " ms";
        model::merge_scan_replies(inner, *scanned, discovery_port);
    });
    co_return model::take_monitor_snapshot(*state);
}

boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_inner(
    SharedMonitorState state, vantor::async::Executor& executor) {
    auto locking = lifecycle_mutex().lock();
    // The guard stays in the frame until the coroutine ends, so the mutex is held through the
    // whole connect and let go on every return path.
    auto held = co_await std::move(locking);
    // Read after the mutex is taken: a connect that had to queue uses the configuration as it is
    // when its turn comes, not as it was when it was called.
    Endpoint endpoint = model::with_monitor_state(*state, [](TessnetMonitorInner& inner) {
        return Endpoint{std::nullopt, inner.config.remote_ip, inner.config.remote_tcp_port};
    });
    auto connecting = connect_locked(state, executor, std::move(endpoint));
    co_return co_await std::move(connecting);
}

boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_endpoint_inner(
    SharedMonitorState state, vantor::async::Executor& executor, std::string remote_ip, std::uint16_t remote_tcp_port) {
    auto locking = lifecycle_mutex().lock();
    auto held = co_await std::move(locking);
    // Trimmed because the address is later compared as plain text: with a stray blank it would
    // miss an existing connection to the same endpoint. The configuration is not changed on this
    // path.
    Endpoint endpoint{std::nullopt, std::string(::vantor::text::trim_white_space(remote_ip)), remote_tcp_port};
    auto connecting = connect_locked(state, executor, std::move(endpoint));
    co_return co_await std::move(connecting);
}

boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_discovered_inner(
    SharedMonitorState state, vantor::async::Executor& executor, std::string device_id) {
    auto locking = lifecycle_mutex().lock();
    auto held = co_await std::move(locking);
    Published<Endpoint> endpoint = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> Published<Endpoint> {
        // Brings the stale flags up to date before one is read below; a device that was fresh at
        // the last update may have gone silent since.
        model::refresh_staleness(inner);
        const auto found = inner.discovered_devices.find(device_id);
        // An aggregate builds from a text in C++20, so the error is named as such.
        if (found == inner.discovered_devices.end()) return {boost::system::in_place_error, unknown_device(device_id)};
        if (found->second.stale) return {boost::system::in_place_error, kStaleDeviceText};
        const auto& d = found->second;
        // The uid goes along, so a connection to the same endpoint is recognised even if its
        // address has changed.
        return Endpoint{d.endpoint_id, d.source_ip, d.tcp_listen_port};
    });
    if (!endpoint) co_return endpoint.error();
    // Takes the state lock a second time, so the device is looked up again and may be gone by now.
    // The selection is made before the connect and stays in place if the connect fails.
    if (auto selected = select_discovered_device(*state, device_id); !selected) co_return selected.error();
    auto connecting = connect_locked(state, executor, std::move(*endpoint));
    co_return co_await std::move(connecting);
}

// Removes the connection under the lock, finishes the retirement outside it, and only then logs
// the connection as disconnected. The answer is always a snapshot; there is no error path.
boost::asio::awaitable<TessnetMonitorSnapshot> tessnet_monitor_disconnect_inner(SharedMonitorState state,
                                                                               std::string connection_id) {
    log_event(Level::info, kLogTarget,
              Json{{"message", "TessNet disconnect requested"},
                   {"event", "tessnet.connection.disconnect.requested"},
                   {"connection_id", connection_id}});
    vantor::session_log::emit("tessnet.disconnect", Json{{"connectionId", connection_id}});
    auto retired = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // The operator's disconnect is seen by link health first (its control lock and log),
        // then the connection leaves the state in the same locked step.
        runtime::link_health::observe_manual_disconnect(inner, connection_id);
        return retire_connection_locked(inner, connection_id);
    });
    // finish_retirements takes a list, as retiring for a new connect may yield several; here it
    // holds one.
    std::vector<RetiredConnection> list;
    list.push_back(std::move(retired));
    finish_retirements(std::move(list));
    log_event(Level::info, kLogTarget,
              Json{{"message", "TessNet connection disconnected"},
                   {"event", "tessnet.connection.disconnected"},
                   {"connection_id", connection_id}});
    co_return model::take_monitor_snapshot(*state);
}

// Synchronises the clock, then asks for the directory, then for the stream catalog. The first
// failure ends the sequence with its error: if the directory request fails, the catalog is not
// requested, and the finished clock synchronisation is not undone.
boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_retry_clock_inner(
    SharedMonitorState state, std::string connection_id) {
    auto synchronizing = runtime::system_clock::synchronize(*state, connection_id);
    auto synced = co_await std::move(synchronizing);
    if (!synced) co_return synced.error();
    if (auto sent = runtime::request_directory(*state, connection_id); !sent) co_return sent.error();
    if (auto sent = runtime::request_stream_catalog(*state, connection_id); !sent) co_return sent.error();
    co_return model::take_monitor_snapshot(*state);
}

}  // namespace tessnet_monitor::services
