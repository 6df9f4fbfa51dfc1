#pragma once

// Everything the remote shell gets back: the replies to its requests (handed to the
// waiting request as raw bytes or an error text), the answer to its output subscription,
// and the output samples, which become console events. Nothing here is logged: a reply or
// sample that fits no open request or session is dropped.

#include "async/broadcast.hpp"
#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime::shell_handler {

inline constexpr const char* kShellNamespace = "org.tessnet.shell";

// The last step of the RPC chain: a reply (operation 2) of the shell namespace, any name
// and version, matched by correlation id among the connection's pending shell requests.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

// A status answering the shell's output subscription: "OPEN", or "ERROR" with the
// vehicle's text. A status for another request leaves the shell's waiter in place.
void process_subscription(model::MonitorState& state, const tessnet::v2::Message& message,
                          const protocol::StreamSubscriptionStatus& status);

// One sample of the open session's output stream, sent to the console once the lock is
// released; an end-of-stream sample also closes the shell.
void process_output(model::MonitorState& state, const tessnet::v2::Message& message, protocol::StreamSample sample,
                    vantor::async::BroadcastSender<model::TessnetShellOutputEvent> shell);

}  // namespace tessnet_monitor::runtime::shell_handler
