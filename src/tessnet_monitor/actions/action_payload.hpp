#pragma once

// A vehicle command turned into the one ACTION message the vehicle is sent: the goal's type
// (its minor by goal family), its encoded payload, the station's name of the action and
// whether it starts a goal or cancels one. Pure; the first failed check is the one error
// text, and nothing is kept.

#include <string>

#include "tessnet_monitor/actions/action_payload_support.hpp"
#include "tessnet_monitor/model/types/operations/uav/uav_direct_targets.hpp"
#include "com/kestrane/vantor/v2/uav_control.pb.h"

namespace tessnet_monitor::actions {

// Goals in the vehicle's local frame name `controller_frame_id` as it stands (untrimmed);
// the cancels and the gimbal go to `special::action_payload` and ignore it.
ActionOr action_payload_with_frame(TessnetMonitorCommand command, const std::string& controller_frame_id);

// The direct-control goal's target, with the frame for the world-frame targets.
model::ReplyOr<com::kestrane::vantor::v2::UavDirectControlGoal> encode_direct_target(
    const model::types::operations::TessnetUavDirectTarget& target, const std::string& frame_id);

namespace special {

// Only the cancels and the gimbal kinds; anything else is refused.
ActionOr action_payload(TessnetMonitorCommand command);

}  // namespace special

}  // namespace tessnet_monitor::actions
