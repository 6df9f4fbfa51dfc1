#pragma once

// The one road of every vehicle command to its vehicle: the checks that the command fits
// the vehicle (kind, capability, vendor-profile version, trusted localization, unchanged
// controller frame), the control-authority lease, the goal envelope, one ACTION message,
// and an acknowledgement at once. Continuous commands (direct control or UGV velocity with
// a lease, gimbal rate) leave the vehicle's continuous control, which the direct-control
// coordinator re-sends while the console keeps renewing it.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/actions/action_payload_support.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"

namespace tessnet_monitor::actions {

using model::types::operations::events::TessnetMonitorCommandAck;

// The console reads action ids as JavaScript numbers; an id at or above this cannot come
// back to the station intact.
inline constexpr std::uint64_t kMaxConsoleActionId = (std::uint64_t{1} << 53) - 1;

// What stops a continuous control on the vehicle at once, where its own short goal lease
// would otherwise run on: the cancel of a UAV direct control or a gimbal rate under its root
// action id, a hold for a UGV velocity lease (a new goal). Pure.
ActionOr control_stop_envelope(model::ContinuousControl::Mode mode, std::uint64_t action_id);

// Its only wait is the authority step. A renewal (a continuous command naming its root
// action id) is checked against the running control again under the lock that publishes it,
// so a control the station stopped during that wait stays stopped.
boost::asio::awaitable<model::ReplyOr<TessnetMonitorCommandAck>> send_command(
    model::SharedMonitorState state, std::string vehicle_key, model::types::operations::TessnetMonitorCommand command);

}  // namespace tessnet_monitor::actions
