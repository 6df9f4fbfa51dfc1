#pragma once

// The request side of the configuration service: one send-and-wait routine every request
// goes through, the per-session check of the connection's payload layout (a get probe when
// it is not settled yet), and the ten operations the desktop commands and HTTP routes run.
// Each ends with a fresh monitor snapshot or an error text. The lock is never held across
// the 8 s wait.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"
#include "tessnet_monitor/services/configuration/codec.hpp"

namespace tessnet_monitor::services::configuration::requests {

using SnapshotOr = model::ReplyOr<model::TessnetMonitorSnapshot>;
using Awaitable = boost::asio::awaitable<SnapshotOr>;
using model::SharedMonitorState;
namespace types = model::types::configuration;

struct Send {
    std::optional<std::uint64_t> expected_session;  // the publisher refuses another session
    std::string connection_id;
    codec::Payload payload;
    std::uint8_t request_code = 0;  // odd, 1 to 19: names the type and the operation
    std::string resource_id;        // copied into the pending record
    std::string variant_id;
};

struct LayoutInSession {
    model::ConfigurationLayout layout = model::ConfigurationLayout::unverified;
    std::uint64_t session_id = 0;
};

Awaitable send(SharedMonitorState state, Send request);
Awaitable get_in_session(SharedMonitorState state, std::optional<std::uint64_t> expected_session,
                         std::string connection_id, std::string resource_id, std::string variant_id);
boost::asio::awaitable<model::ReplyOr<LayoutInSession>> verified_layout(SharedMonitorState state,
                                                                        std::string connection_id,
                                                                        std::string resource_id);
// A wait that ran out: the time-out text with its state changes, or a fresh snapshot when
// nothing was left to time out. A record of an older session is removed without a trace.
SnapshotOr timeout_request(model::MonitorState& state, const std::string& connection_id, std::uint64_t session_id,
                           std::uint64_t message_id, const std::string& operation_name);

Awaitable list(SharedMonitorState state, std::string connection_id);
Awaitable describe(SharedMonitorState state, std::string connection_id, std::string resource_id,
                   std::string locale);
Awaitable get(SharedMonitorState state, std::string connection_id, std::string resource_id,
              std::optional<std::string> variant_id);
Awaitable patch(SharedMonitorState state, types::TessnetConfigPatchRequest request);
Awaitable apply(SharedMonitorState state, types::TessnetConfigApplyRequest request);
Awaitable variant_list(SharedMonitorState state, types::TessnetConfigVariantRequest request);
Awaitable variant_create(SharedMonitorState state, types::TessnetConfigVariantCreateRequest request);
Awaitable variant_save_current(SharedMonitorState state, types::TessnetConfigVariantSaveCurrentRequest request);
Awaitable variant_activate(SharedMonitorState state, types::TessnetConfigVariantActivateRequest request);
Awaitable variant_delete(SharedMonitorState state, types::TessnetConfigVariantDeleteRequest request);

}  // namespace tessnet_monitor::services::configuration::requests
