#pragma once

// The remote shell's requests: one terminal per connection, on endpoints that negotiated
// the shell profile. The caller encodes the request message and decodes the reply bytes;
// this side checks the connection, publishes, and waits at most 8 s.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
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
// the reply of `reply_type`. A request for a session (`session_uid`) is bound to it: when
// the connection's record holds no session or another one by the time the reply comes, it
// fails with "Shell session changed before response" and the record stays.
boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(
    model::SharedMonitorState state, std::string connection_id, std::string request_type, std::string reply_type,
    model::PayloadBytes payload, std::optional<std::string> session_uid = std::nullopt);

inline constexpr std::size_t kMaxWriteBytes = 16384;
inline constexpr const char* kSubscriptionTimedOutText = "Shell output subscription timed out";
inline constexpr const char* kStateUnavailableText = "shell state unavailable";

// Opens the connection's one shell with a window of cols x rows and waits (8 s) for its
// output subscription; the session record as the vehicle's reply set it ("OPEN"). An
// earlier session of the connection is closed first. Any failure after the vehicle opened
// the session closes it again and removes the record.
boost::asio::awaitable<model::ReplyOr<model::TessnetShellSessionSnapshot>> open(model::SharedMonitorState state,
                                                                                std::string connection_id,
                                                                                std::uint32_t cols,
                                                                                std::uint32_t rows);
// The count of bytes the shell took; "invalid shell write request" for an empty session
// uid or more than kMaxWriteBytes, before anything is sent.
boost::asio::awaitable<model::ReplyOr<std::uint32_t>> write(model::SharedMonitorState state,
                                                            std::string connection_id, std::string session_uid,
                                                            std::vector<std::uint8_t> data);
// The record keeps the window of the open reply.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> resize(model::SharedMonitorState state,
                                                                   std::string connection_id,
                                                                   std::string session_uid, std::uint32_t cols,
                                                                   std::uint32_t rows);
// On the vehicle's SHELL_OK the connection's record is removed.
boost::asio::awaitable<model::ReplyOr<model::Acknowledged>> close(model::SharedMonitorState state,
                                                                  std::string connection_id,
                                                                  std::string session_uid);

}  // namespace tessnet_monitor::actions::shell
