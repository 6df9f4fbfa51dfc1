#pragma once

// The operator's connection services: starting a LAN discovery scan, choosing a discovered
// device or a vehicle, the three connects, disconnecting, repeating a connection's clock
// synchronisation, and the plain snapshot. Desktop commands and HTTP routes call them.
//
// The monitor lock is held only for short steps; scans, the runtime core's connect, peer
// closes and waits run after it is released. The connects queue on one process-wide
// lifecycle mutex, so at most one connection attempt runs at a time; disconnect and clock
// retry do not take it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.hpp"
#include "async/executor.hpp"
#include "tessnet_monitor/discovery/lan_scan.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::services {

using model::SharedMonitorState;
using model::TessnetMonitorSnapshot;
using runtime::Published;

inline constexpr const char* kStaleDeviceText = "目标设备离线，请等待重新发现";

// Created on first use, never destroyed; guards no data.
vantor::async::AsyncMutex<std::monostate>& lifecycle_mutex();

// Retires the dead connections to the endpoint (matched by endpoint uid when one is given,
// not empty and carried by some connection, else by the exact address text and TCP port)
// and closes their peers after the lock is released. True when no live connection to it
// is left and the caller should connect.
bool prepare_endpoint_connection(model::MonitorState& state, const std::optional<std::string>& endpoint_uid,
                                 const std::string& remote_ip, std::uint16_t remote_tcp_port);

// Makes the device the monitor's target endpoint (its address and ports into the
// configuration); "unknown discovered TessNet endpoint: <id>" changes nothing.
Published<void> select_discovered_device(model::MonitorState& state, const std::string& device_id);

Published<TessnetMonitorSnapshot> tessnet_monitor_select_discovered_device_inner(model::MonitorState& state,
                                                                               const std::string& device_id);
Published<TessnetMonitorSnapshot> tessnet_monitor_select_vehicle_inner(model::MonitorState& state,
                                                                       const std::string& vehicle_key);
TessnetMonitorSnapshot tessnet_monitor_snapshot_inner(model::MonitorState& state);

// A LAN scan with the configured remote address and secret, merged into the discovered
// devices; a second request while one runs returns the snapshot at once. A failed scan
// shows in the snapshot's last note and last error.
boost::asio::awaitable<TessnetMonitorSnapshot> tessnet_monitor_start_discovery_inner(
    SharedMonitorState state, vantor::async::Executor& executor, discovery::ScanEnvironment environment = {});

boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_inner(
    SharedMonitorState state, vantor::async::Executor& executor);
boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_endpoint_inner(
    SharedMonitorState state, vantor::async::Executor& executor, std::string remote_ip, std::uint16_t remote_tcp_port);
boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_connect_discovered_inner(
    SharedMonitorState state, vantor::async::Executor& executor, std::string device_id);

// Retires the connection at the operator's request; an unknown id is not an error.
boost::asio::awaitable<TessnetMonitorSnapshot> tessnet_monitor_disconnect_inner(SharedMonitorState state,
                                                                               std::string connection_id);

// Clock synchronisation, then the entity directory and stream catalog requests.
boost::asio::awaitable<Published<TessnetMonitorSnapshot>> tessnet_monitor_retry_clock_inner(
    SharedMonitorState state, std::string connection_id);

}  // namespace tessnet_monitor::services
