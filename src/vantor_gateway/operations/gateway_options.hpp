#pragma once

// What a gateway is made with: the desktop window's origin, the monitor's options, the
// clocks and LAN scans tests replace, the native dialogs and the HTTP server's limits.

#include <memory>
#include <string>

#include "async/wait_clock.hpp"
#include "platform/file_dialogs.hpp"
#include "tessnet_monitor/discovery/lan_scan.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "vantor_gateway/http/transport_limits.hpp"

namespace vantor_gateway {

struct GatewayOptions {
  std::string window_origin = "vantor://app";  // the desktop window's origin
  tessnet_monitor::model::MonitorStateOptions monitor;
  vantor::async::WaitClock event_clock;  // the event sockets' flush timer and the event streams' keep-alive
  tessnet_monitor::discovery::ScanEnvironment discovery_scan;  // the monitor's LAN scans
  // The desktop's native dialogs (exports, uploads, log folders); none: they fail with
  // "file dialogs are not available" (a gateway without a window).
  std::shared_ptr<vantor::platform::FileDialogs> file_dialogs;
  http::TransportLimits transport;  // the HTTP server's deadlines and connection counts
};

}  // namespace vantor_gateway
