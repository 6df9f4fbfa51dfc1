#pragma once

// The runtime-log service: listing an endpoint's feature runtimes and reading one runtime's
// log in chunks, the 8 s wait for the reply, and the reply handler the dispatcher calls for
// every log message. Text read in successive chunks accumulates per runtime, at most
// kRuntimeLogContentLimitBytes of it (the newest text stays).

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"
#include "tessnet_monitor/services/logs_codec.hpp"

namespace tessnet_monitor::services::logs {

using SnapshotOr = model::ReplyOr<model::TessnetMonitorSnapshot>;

inline constexpr std::uint32_t kMaxReadBytes = 1048576;
inline constexpr std::size_t kRuntimeLogContentLimitBytes = 4 * 1048576;

boost::asio::awaitable<SnapshotOr> list(model::SharedMonitorState state, std::string connection_id);
boost::asio::awaitable<SnapshotOr> read(model::SharedMonitorState state,
                                        model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest request);

// Replies 2 (list) and 4 (read); every other code is ignored.
void process(model::MonitorState& state, const tessnet::v2::Message& message);

// The runtimes keyed by id, in key order; a later duplicate replaces an earlier one.
void apply_list_response(model::ConnectionContext& connection, const logs_codec::LogListResponse& response);

// Adds a chunk read at `cursor` to what is held. It continues the held text only when the
// cursor is where the held text ends; any other cursor (0, a repeated or a skipped read)
// starts the text over, so text is never held twice. The held text keeps its newest
// `limit` bytes, cut at a character boundary, and is then marked truncated.
void apply_read_chunk(model::types::operations::runtime_logs::TessnetRuntimeLogContent& content,
                      std::uint64_t cursor, const logs_codec::LogReadResponse& reply, std::uint64_t now_ms,
                      std::size_t limit = kRuntimeLogContentLimitBytes);

}  // namespace tessnet_monitor::services::logs
