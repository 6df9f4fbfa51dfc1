/*
 * Brings up a connection from an address and a port. connect_with_discovery_port connects the peer
 * through the library, opens a session and waits until it is active and authenticated. bootstrap
 * then scans for capabilities, registers the connection, synchronizes its clock and requests the
 * directory and the stream catalog. The runtime pointer taken at the start is compared with the
 * state's current one after the long waits, so a replaced runtime gets no connection registered. A
 * returned string is an error, and once the peer is connected the error returns close it first.
 */
#include "tessnet_monitor/runtime/connect.hpp"

#include "tessnet_monitor/model/state/arrival_ledger.hpp"

#include "diagnostics/tracing_log.hpp"
#include "session_log/session_log.hpp"
#include "tessnet/v2/c_text.hpp"
#include "tessnet_monitor/discovery/network.hpp"
#include "tessnet_monitor/model/state/discovery_state.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/stream_catalog.hpp"
#include "tessnet_monitor/runtime/system_clock.hpp"
#include "tessnet_monitor/runtime/v2_error.hpp"

namespace tessnet_monitor::runtime {

namespace {

using Json = nlohmann::ordered_json;
using vantor::diagnostics::Level;
using vantor::diagnostics::log_event;
namespace v2 = tessnet::v2;
using endpoint_business::kTeamModeCapability;
constexpr const char* kConnectLogTarget = "vantor_gcs::tessnet_monitor::runtime";
constexpr std::uint8_t kSessionRejected = 5;
constexpr std::uint8_t kSessionLost = 6;
constexpr std::uint16_t kUnauthorized = 8;

// Carries the outcome back from the blocking pool: the peer is filled in only when the code is 0.
struct LibraryConnect {
    std::uint16_t code = 0;
    v2::Peer peer;
};

// Both profiles are required, so a session that offers one of them is refused. The answer belongs
// to this peer and session id and has to be asked again for a new session.
bool has_required_profiles(const v2::Runtime& runtime, const v2::Peer& peer, std::uint64_t session_id) {
    return runtime.session_supports_profile(peer, session_id, "org.tessnet.mobility", 1, 0) &&
           runtime.session_supports_profile(peer, session_id, "com.kestrane.vantor", 2, 2);
}

// Returns a shared pointer, so the caller keeps the runtime alive after the lock is released even
// if the state lets go of it. It is null while no runtime has been started.
std::shared_ptr<v2::Runtime> current_runtime(model::MonitorState& state) {
    return model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return inner.resources.runtime; });
}

// The directed scan, run on the blocking pool.
struct DirectedScan {
    // The scan owns its inputs instead of referring to the coroutine's variables, because it runs
    // on another thread.
    std::string host;
    std::uint16_t tcp_port = 0;
    std::string endpoint_uid;
    std::string key;
    std::uint16_t discovery_port = 0;

    boost::system::result<std::vector<model::ScanReply>, std::string> operator()() const {
        return discovery::scan_endpoint(host, tcp_port, endpoint_uid, key, discovery_port);
    }
};

// Everything after the session is active and its connection id known.
boost::asio::awaitable<Published<void>> bootstrap(SharedMonitorState state, vantor::async::Executor& executor,
                                                  std::shared_ptr<v2::Runtime> runtime, v2::Peer peer,
                                                  std::uint64_t session_id, std::string endpoint_uid,
                                                  std::string remote_ip, std::uint16_t remote_tcp_port,
                                                  std::uint16_t discovery_port, std::string connection_id) {
    // Copied out under the lock, so that the scan can run without holding it.
    const std::string secret =
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.config.shared_secret; });

    // The awaitable is made in a statement of its own: gcc 12 destroys temporaries of a
    // co_await expression twice.
    auto scan = executor.run_blocking(DirectedScan{peer.address, remote_tcp_port, endpoint_uid, secret, discovery_port});
    auto scanned = co_await std::move(scan);
    std::vector<model::ScanReply> replies;
    // A failed scan does not end the connect: the list of replies stays empty and the capabilities
    // are looked up in earlier discovery results below.
    if (scanned) {
        replies = std::move(*scanned);
    } else {
        log_event(Level::warn, kConnectLogTarget,
                  Json{{"message", "TessNet endpoint metadata unavailable"},
                       {"event", "tessnet.connection.metadata_unavailable"},
                       {"connection_id", connection_id},
                       {"error", scanned.error()}});
    }

    // The runtime check, the capabilities and the new context share one hold of the lock, so the
    // runtime cannot be swapped between the check and the registration.
    const bool registered = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        // The scan suspended this coroutine, and the runtime may have been replaced meanwhile.
        // Registering now would leave the state with a connection whose session belongs to a
        // runtime it no longer uses.
        if (inner.resources.runtime != runtime) return false;
        std::vector<std::string> capabilities;
        const char* source = "freshDiscovery";
        // Replies to the directed scan win, and the capabilities of all of them are joined with
        // repeats kept. Without replies a fresh discovery entry for the same endpoint, address and
        // port is used; with neither, the list is empty.
        if (!replies.empty()) {
            source = "targetedDiscovery";
            for (const model::ScanReply& r : replies) {
                capabilities.insert(capabilities.end(), r.reply.capabilities.begin(), r.reply.capabilities.end());
            }
        } else if (auto fresh = model::fresh_endpoint_capabilities(inner, endpoint_uid, remote_ip, remote_tcp_port)) {
            capabilities = std::move(*fresh);
        }
        // Has to be worked out before the list is moved into session_capabilities below.
        const bool team_mode =
            std::find(capabilities.begin(), capabilities.end(), kTeamModeCapability) != capabilities.end();
        vantor::session_log::emit(
            "tessnet.connection.capabilities",
            Json{{"connectionId", connection_id},
                 {"peerId", peer.id},
                 {"sessionId", session_id},
                 {"discoveryPort", discovery_port},
                 {"metadataSource", source},
                 {"targetedReplyCount", replies.size()},
                 {"teamModeAdvertised", team_mode},
                 {"vantor218Negotiated", runtime->session_supports_profile(peer, session_id, "com.kestrane.vantor", 2, 18)},
                 {"vantor219Negotiated", runtime->session_supports_profile(peer, session_id, "com.kestrane.vantor", 2, 19)}});
        // Only the connection's current session keeps capabilities; a reconnect replaces them.
        std::erase_if(inner.session_capabilities,
                      [&](const auto& entry) { return std::get<0>(entry.first) == connection_id; });
        // The key includes the session id, so capabilities stored for an earlier session are not
        // found under the new one.
        inner.session_capabilities.insert_or_assign({connection_id, peer.id, session_id}, std::move(capabilities));
        model::merge_scan_replies(inner, replies, discovery_port);

        model::ConnectionContext context(inner.clock.steady_now());
        context.connection_id = connection_id;
        context.endpoint_uid = endpoint_uid;
        context.peer = peer;
        context.remote_ip = remote_ip;
        context.remote_tcp_port = remote_tcp_port;
        context.session_id = session_id;
        // Stays verifying until the directory request has been sent; the promotion to active
        // happens further down, under the lock.
        context.state = model::ConnectionState::verifying;
        context.directory_refresh_pending = true;
        // Replacing an older context drops its pending records: their waiters see them cancelled.
        inner.connections.insert_or_assign(connection_id, std::move(context));
        inner.last_note = "Wire v2 session active: " + connection_id;
        return true;
    });
    // The peer is closed here, after the lock has been released, not inside the callback.
    if (!registered) {
        runtime->close_peer(peer);
        co_return std::string("Wire v2 session was retired while connecting");
    }

    // Clock synchronization is optional. If the profile is missing or the exchange fails, the
    // monitor's note says so and the connect goes on.
    if (runtime->session_supports_profile(peer, session_id, "org.tessnet.system", 1, 1)) {
        auto synced = co_await system_clock::synchronize(*state, connection_id);
        if (!synced) {
            model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) { inner.last_note = synced.error(); });
        }
    } else {
        model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
            // Looked up again because the lock was released after the insert, and the connection
            // may have been removed since.
            auto found = inner.connections.find(connection_id);
            if (found != inner.connections.end()) {
                found->second.clock_sync_status = "unsupported";
                found->second.clock_sync_message = "设备软件不支持自动校时，请升级 Bridge";
            }
            inner.last_note = "设备软件不支持自动校时";
        });
    }

    // Unlike the clock, the directory is required: when its request cannot be sent, the peer is
    // closed and the connect fails.
    if (auto sent = request_directory(*state, connection_id); !sent) {
        runtime->close_peer(peer);
        co_return sent.error();
    }
    using SpawnLane = decltype(model::RuntimeHooks::spawn_visual_lane);
    // What the coroutine needs to know of the connection once the lock is released. Not registered
    // means it vanished; active or interrupted means the connect can still succeed; registered
    // with neither means it ended during the set-up.
    struct Activated {
        bool registered = false;
        bool active = false;
        SpawnLane spawn_lane;
        bool interrupted = false;
    };
    const Activated activated = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return Activated{};
        // The link-health machine may have moved it meanwhile: an interrupted connection
        // recovers by its own probes, and a lost, invalid or disconnected one stays so.
        model::ConnectionContext& c = found->second;
        // Promotes from verifying alone. Setting active unconditionally would overwrite an
        // interrupted or lost state reported during the set-up.
        if (c.state == model::ConnectionState::verifying) c.state = model::ConnectionState::active;
        const bool active = c.state == model::ConnectionState::active;
        if (!active && c.state != model::ConnectionState::interrupted) return Activated{true, false, {}};
        // Not active can only mean interrupted here, since the line above has returned for the
        // other states. The hook is copied out so that it can be called without the lock.
        return Activated{true, active, inner.runtime_hooks.spawn_visual_lane, !active};
    });
    // The catalog is asked for only now: a catalog is applied on an ACTIVE connection alone,
    // so a reply to a request sent while still verifying could be dropped, and the streams
    // would wait for the coordinator's re-request 8 s later. A connection that is no longer
    // ACTIVE is asked by the coordinator once it is again; a vanished one fails as before.
    if (activated.active || !activated.registered) {
        if (auto sent = request_stream_catalog(*state, connection_id); !sent) {
            runtime->close_peer(peer);
            co_return sent.error();
        }
    }
    // Lost, invalid or disconnected while it was being set up: not a connection to report.
    if (activated.registered && !activated.active && !activated.interrupted) {
        runtime->close_peer(peer);
        co_return std::string(kEndedWhileConnectingText);
    }
    // Runs for an interrupted connection as well as an active one. The hook is given the state
    // itself, so it is called with the lock released; an unset hook is skipped.
    if (activated.spawn_lane) activated.spawn_lane(*state, runtime, connection_id, peer, session_id);
    log_event(Level::info, kConnectLogTarget,
              Json{{"message", "TessNet connection active"},
                   {"event", "tessnet.connection.active"},
                   {"connection_id", connection_id},
                   {"endpoint_uid", endpoint_uid},
                   {"session_id", session_id},
                   {"remote_ip", remote_ip},
                   {"remote_tcp_port", remote_tcp_port}});
    co_return Published<void>{};
}

}  // namespace

// The same endpoint at the same address and port gets the same id, which is why a reconnect
// replaces the old context instead of adding a second one. Endpoint "uav-1" on host "bridge" with
// port 7000 gives "uav-1@bridge:7000".
std::string connection_id_of(const std::string& endpoint_uid, const std::string& remote_ip, std::uint16_t port) {
    return endpoint_uid + "@" + remote_ip + ":" + std::to_string(port);
}

// Reads the runtime's events until this session is active and authenticated, or fails with a text
// for the user. The receiver must have been subscribed before the session was opened. The deadline
// is a fixed point in time, so a stream of unrelated events does not prolong the wait.
boost::asio::awaitable<Published<void>> wait_for_active_event(v2::EventReceiver& events, const v2::Peer& peer,
                                                              std::uint64_t session_id,
                                                              vantor::async::WaitClock waits,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const std::function<bool()>& negotiated) {
    using vantor::async::RecvStatus;
    // An endpoint answers the hand-shake only once our shared secret matched its own; one
    // that never answered did not accept it (or is not a TessNet endpoint at all).
    bool answered = false;
    while (true) {
        auto r = co_await vantor::async::async_recv_until(events, waits, deadline, boost::asio::use_awaitable);
        // Reaching the deadline and a cancelled wait end alike; the text depends on whether the
        // endpoint had answered by then.
        if (r.status == RecvStatus::empty || r.status == RecvStatus::cancelled) {
            co_return std::string(answered ? "Wire v2 session Active timed out" : kSessionNotAuthenticated);
        }
        if (r.status == RecvStatus::closed) {
            co_return std::string("Wire v2 event stream closed before session became Active");
        }
        // Events were lost, the session's among them perhaps: the arrival ledger saw every
        // session event before the channel did, and says whether the session became Active
        // and authenticated (with the profiles the runtime's record holds).
        if (r.status == RecvStatus::lagged) {
            if (negotiated && negotiated()) co_return Published<void>{};
            // A lag is no failure in itself: the events still in the channel are read on until the
            // same deadline.
            continue;
        }
        const v2::Event& e = **r.value;
        if (const auto* s = std::get_if<v2::event::Session>(&e)) {
            // The channel carries the events of the whole runtime, so those of other peers and of
            // other sessions with this peer are passed over.
            if (s->peer_id != peer.id || s->session_id != session_id) continue;
            if (s->state == v2::event::kSessionActive && s->authenticated) co_return Published<void>{};
            // Must come before the general test below, which would also match a lost session. Lost
            // (6) as the first event gives the authentication text; lost after some other state of
            // this session gives the "ended" text.
            if (s->state == kSessionLost && !answered) co_return std::string(kSessionNotAuthenticated);
            if (s->state == kSessionRejected || s->state == kSessionLost) {
                co_return std::string("Wire v2 session ended before becoming Active");
            }
            // Reached by the remaining states, an active session that is not authenticated among
            // them: that counts as an answer but not as success.
            answered = true;
        } else if (const auto* link = std::get_if<v2::event::PeerLink>(&e)) {
            // Link events are matched by peer alone. A link reported as connected changes nothing,
            // not even whether the endpoint has answered.
            if (link->peer_id == peer.id && !link->connected) {
                co_return std::string(answered ? "Wire v2 link closed before session became Active"
                                               : kSessionNotAuthenticated);
            }
        }
    }
}

boost::asio::awaitable<Published<void>> connect(SharedMonitorState state, vantor::async::Executor& executor,
                                                std::string remote_ip, std::uint16_t remote_tcp_port) {
    co_return co_await connect_with_discovery_port(std::move(state), executor, std::move(remote_ip), remote_tcp_port,
                                                   discovery::discovery_port_from_env());
}

// The address is taken by value because the coroutine outlives the call that creates it; the
// executor is a reference and must live until the coroutine has finished.
boost::asio::awaitable<Published<void>> connect_with_discovery_port(SharedMonitorState state,
                                                                    vantor::async::Executor& executor,
                                                                    std::string remote_ip,
                                                                    std::uint16_t remote_tcp_port,
                                                                    std::uint16_t discovery_port) {
    // A blank address or port 0 is refused before anything is logged or sent. Trimming serves this
    // test alone: the address is used as given afterwards.
    if (::vantor::text::trim_white_space(remote_ip).empty() || remote_tcp_port == 0) {
        co_return std::string("请提供 Wire v2 Bridge 的 TCP 地址和端口");
    }
    log_event(Level::info, kConnectLogTarget,
              Json{{"message", "TessNet connection requested"},
                   {"event", "tessnet.connection.requested"},
                   {"remote_ip", remote_ip},
                   {"remote_tcp_port", remote_tcp_port}});
    vantor::session_log::emit("tessnet.connect", Json{{"remoteIp", remote_ip}, {"remoteTcpPort", remote_tcp_port}});

    std::shared_ptr<v2::Runtime> runtime = current_runtime(*state);
    if (!runtime) co_return std::string("TessNet runtime has not started");

    // The library blocks for up to its 5 s connect limit: never on a task thread.
    auto library_connect = executor.run_blocking([&] {
        tessnet_v2_peer_t record{};
        LibraryConnect result;
        // The address goes over as pointer and length, so the library is told where it ends
        // without relying on a terminator.
        result.code =
            tessnet_v2_runtime_connect(runtime->raw(), {remote_ip.data(), remote_ip.size()}, remote_tcp_port, &record);
        if (result.code == 0) {
            result.peer = {v2::c_buffer(record.peer_id, sizeof record.peer_id),
                           v2::c_buffer(record.address, sizeof record.address), record.port};
        }
        return result;
    });
    const LibraryConnect connected = co_await std::move(library_connect);
    if (connected.code != 0) co_return v2_error(connected.code);
    const v2::Peer peer = connected.peer;

    // Subscribed before the session is opened: events sent between the two calls would otherwise
    // be missed, and the wait could run to its deadline on a session that is already active.
    v2::EventReceiver events = runtime->subscribe();
    const std::uint64_t session_id =
        tessnet_v2_runtime_open_session(runtime->raw(), {peer.id.data(), peer.id.size()});
    // Session id 0 means that none was opened. The call yields no error code of its own, so this
    // case is reported under the fixed code 8.
    if (session_id == 0) {
        runtime->close_peer(peer);
        co_return v2_error(kUnauthorized);
    }

    vantor::async::WaitClock waits;
    std::chrono::steady_clock::time_point deadline;
    // The address enters the configuration only now, so a connect that failed earlier leaves the
    // previous one in place. The deadline also starts here and does not include the time the
    // library took to connect.
    model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) {
        inner.config.remote_ip = remote_ip;
        inner.config.remote_tcp_port = remote_tcp_port;
        inner.last_note = "opening Wire v2 session to " + remote_ip + ":" + std::to_string(remote_tcp_port);
        waits = inner.clock.waits();
        deadline = inner.clock.steady_now() + kSessionActiveWait;
    });

    // Closes the peer and passes the text on, so that the error returns below cannot leave the
    // link open.
    auto fail = [&](std::string text) -> Published<void> {
        runtime->close_peer(peer);
        return text;
    };
    const auto arrivals = model::with_monitor_state(
        *state, [](TessnetMonitorInner& inner) { return inner.resources.arrivals; });
    // Consulted after lost events. Without a ledger it answers false, and the wait goes on
    // reading; with one it also demands the required profiles, which the session state alone does
    // not show.
    const auto negotiated = [&] {
        if (!arrivals) return false;
        const auto told = arrivals->session_state({peer.id, session_id});
        return told && told->state == v2::event::kSessionActive && told->authenticated &&
               has_required_profiles(*runtime, peer, session_id);
    };
    auto active = co_await wait_for_active_event(events, peer, session_id, waits, deadline, negotiated);
    // Unread from here on, the receiver would keep the channel's newest events alive through
    // the scan and the clock sync, point clouds included.
    { auto released = std::move(events); }
    if (!active) co_return fail(active.error());
    // An active event says nothing about profiles, so they are checked here whichever way the wait
    // succeeded.
    if (!runtime->session_endpoint_uid(peer, session_id) || !has_required_profiles(*runtime, peer, session_id)) {
        co_return fail("Wire v2 Active session lacks required profiles");
    }
    // The wait suspended this coroutine, so the runtime may have been replaced. bootstrap compares
    // again under the lock, because its scan suspends once more.
    if (current_runtime(*state) != runtime) co_return fail("Wire v2 session was retired while connecting");
    auto endpoint_uid = runtime->session_endpoint_uid(peer, session_id);
    if (!endpoint_uid) co_return fail(v2_error(endpoint_uid.error().code));
    if (!has_required_profiles(*runtime, peer, session_id)) {
        co_return fail("设备未协商所需的 TessNet 通信能力（org.tessnet.mobility@1、com.kestrane.vantor@2.2）");
    }
    // The uid comes from the session and not from the caller, so the id names the endpoint that
    // actually answered at this address.
    const std::string connection_id = connection_id_of(*endpoint_uid, remote_ip, remote_tcp_port);
    co_return co_await bootstrap(state, executor, runtime, peer, session_id, *endpoint_uid, remote_ip, remote_tcp_port,
                                 discovery_port, connection_id);
}

}  // namespace tessnet_monitor::runtime
