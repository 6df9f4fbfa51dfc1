#pragma once

// The flight controller's logs on an attached vehicle: list them, read one chunk by chunk,
// or have the vehicle pull one into a data file. Each is one vendor RPC ("com.kestrane.vantor"
// 2.19) whose reply reaches the caller as raw bytes; `list` and `read` decode them too.
// A process-wide table remembers how far each chunked read has come, for the console to poll.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "com/kestrane/vantor/v2/fc_log.pb.h"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"

namespace tessnet_monitor::actions::fc_log {

// "<request type> 超时", "<request type> 已取消", "<request type> 响应到达过晚".
std::string timed_out_text(const std::string& request_type);
std::string cancelled_text(const std::string& request_type);
std::string too_late_text(const std::string& request_type);

// How long each request waits for its reply: a list 15 s, a chunk 30 s, and a pull, while
// the vehicle copies the whole log into its data storage, 180 s.
inline constexpr std::chrono::milliseconds kListWait{15000};
inline constexpr std::chrono::milliseconds kReadWait{30000};
inline constexpr std::chrono::milliseconds kPullWait{180000};

// Sends the request to the vehicle's entity and waits at most `limit` for `reply_type`.
boost::asio::awaitable<model::ReplyOr<model::PayloadBytes>> request(model::SharedMonitorState state,
                                                                    std::string vehicle_key,
                                                                    std::string request_type,
                                                                    model::PayloadBytes payload,
                                                                    std::string reply_type,
                                                                    std::chrono::milliseconds limit);

// The vehicle's list, refused or not; an undecodable reply is an error.
boost::asio::awaitable<model::ReplyOr<model::types::media::TessnetFcLogListResult>> list(
    model::SharedMonitorState state, std::string vehicle_key);

// One chunk of log `id` from `offset`; a successful chunk is noted as the read's progress.
boost::asio::awaitable<model::ReplyOr<com::kestrane::vantor::v2::FcLogReadResponse>> read(
    model::SharedMonitorState state, std::string vehicle_key, std::int32_t id, std::uint64_t offset,
    std::uint32_t max_bytes);

// Has the vehicle copy log `id` into its data storage; its reply, refused or not.
boost::asio::awaitable<model::ReplyOr<com::kestrane::vantor::v2::FcLogPullResponse>> pull(
    model::SharedMonitorState state, std::string vehicle_key, std::int32_t id);

// (bytes read, total bytes); (0, 0) for a log never read. Entries are never removed.
std::pair<std::uint64_t, std::uint64_t> read_progress(const std::string& vehicle_key, std::uint32_t log_id);
void note_read_progress(const std::string& vehicle_key, std::uint32_t log_id, std::uint64_t bytes_read,
                        std::uint64_t total_bytes);

// What a successful read chunk says: its offset plus its length (saturating), of its total.
std::pair<std::uint64_t, std::uint64_t> progress_of(const com::kestrane::vantor::v2::FcLogReadResponse& chunk);

}  // namespace tessnet_monitor::actions::fc_log
