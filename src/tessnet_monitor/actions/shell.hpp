#pragma once

// The remote shell's requests: one terminal per connection, on endpoints that negotiated
// the shell profile. The caller encodes the request message and decodes the reply bytes;
// this side checks the connection, publishes, and waits at most 8 s.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::actions::shell {

struct ShellConnection {
    tessnet::v2::Peer peer;
    std::uint64_t session_id = 0;
    std::string endpoint_uid;
};

inline constexpr const char* kUnknownConnectionText = "unknown TessNet connection";
inline constexpr const char* kNotActiveText = "TessNet connection is not active";
inline constexpr const char* kNoShellProfileText = "remote endpoint did not negotiate Shell profile";
inline constexpr const char* kCancelledText = "Shell request cancelled";

// "Shell request <request type> timed out".
std::string timed_out_text(const std::string& request_type);

// The connection, checked in this order: known, ACTIVE, its session negotiated
// "org.tessnet.shell" 1.x.
model::ReplyOr<ShellConnection> connection(model::MonitorState& state, const std::string& connection_id);

// Sends the request ("org.tessnet.shell" 1.0) to the connection's endpoint and waits for
// the reply of `reply_type`. A request made while a session is open is bound to it: a
// reply arriving after the session changed is refused.
boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(model::SharedMonitorState state,
                                                                    std::string connection_id,
                                                                    std::string request_type, std::string reply_type,
                                                                    model::PayloadBytes payload);

}  // namespace tessnet_monitor::actions::shell
