#pragma once

// What every goal envelope is made of, and the two rules the command path shares with it:
// the controller frame a local-frame goal must name, and which goals need trusted
// localization. Pure: no monitor state, no lock, nothing sent.

#include <cstdint>

#include "tessnet_monitor/protocol/families.hpp"
#include <string>
#include <vector>

#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"

namespace tessnet_monitor::actions {

using model::types::operations::TessnetMonitorCommand;

inline constexpr std::uint8_t kStartGoal = protocol::kActionStartGoal;
inline constexpr std::uint8_t kCancelGoal = 3;

inline constexpr const char* kNavigationFrameUnavailableText =
    "controller navigation frame unavailable; wait for formal localization and the controller frame";
inline constexpr const char* kLocalizationBlockedText =
    "trusted local localization is unavailable; movement is blocked";

// One ACTION message of the vendor profile, ready to publish.
struct ActionEnvelope {
    tessnet::v2::TypeRef type_ref;
    std::vector<std::uint8_t> payload;  // empty for goals without fields and every cancel
    std::string action_id;              // the station's name of the action; never sent
    std::uint64_t correlation_id = 0;   // 0 starts an action; else the root action id it continues
    std::uint8_t action_operation = kStartGoal;

    bool operator==(const ActionEnvelope&) const = default;
};

using ActionOr = model::ReplyOr<ActionEnvelope>;

// "com.kestrane.vantor" 2.<minor>, operation start, correlation 0.
ActionEnvelope profile_goal(std::uint16_t minor, std::string message_name, std::vector<std::uint8_t> payload,
                            std::string action_id);
// The families with a fixed minor: UAV flight 0, planner 1, gimbal 4, UGV motion 5, UGV planning 6.
ActionEnvelope goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id);
ActionEnvelope planner_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id);
ActionEnvelope gimbal_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id);
ActionEnvelope ugv_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id);
ActionEnvelope ugv_planner_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id);

// The frame unchanged when it holds anything but white space, else the frame text.
model::ReplyOr<std::string> required_navigation_frame(const std::string& frame_id);

// Stopping, holding, every cancel and the gimbal go without trusted localization; every
// other command needs it.
bool needs_trusted_localization(const TessnetMonitorCommand& command);
model::ReplyOr<model::Acknowledged> validate_localization_context(const TessnetMonitorCommand& command,
                                                                  bool localization_ready);

}  // namespace tessnet_monitor::actions
