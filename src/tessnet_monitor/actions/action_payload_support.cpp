/*
 * Wraps encoded goals in envelopes and holds the checks that depend on frame and localization. The
 * family helpers all end in profile_goal and differ only in the minor they pass. Localization is
 * judged by command type alone, apart from the payload, so that check can run without building a
 * goal.
 */
#include "tessnet_monitor/actions/action_payload_support.hpp"

#include <utility>
#include <variant>

#include "text/white_space.hpp"

namespace tessnet_monitor::actions {

namespace {

constexpr const char* kVendor = "com.kestrane.vantor";

}  // namespace

// The envelope is filled by position: the 0 is the correlation id, which a builder may replace
// later, and every envelope made here starts a goal.
ActionEnvelope profile_goal(std::uint16_t minor, std::string message_name, std::vector<std::uint8_t> payload,
                            std::string action_id) {
    return {tessnet::v2::TypeRef{kVendor, std::move(message_name), 2, minor}, std::move(payload),
            std::move(action_id), 0, kStartGoal};
}

// This helper and the four below each fix one minor: 0, 1, 4, 5 and 6.
ActionEnvelope goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id) {
    return profile_goal(0, std::move(message_name), std::move(payload), std::move(action_id));
}
ActionEnvelope planner_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id) {
    return profile_goal(1, std::move(message_name), std::move(payload), std::move(action_id));
}
ActionEnvelope gimbal_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id) {
    return profile_goal(4, std::move(message_name), std::move(payload), std::move(action_id));
}
ActionEnvelope ugv_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id) {
    return profile_goal(5, std::move(message_name), std::move(payload), std::move(action_id));
}
ActionEnvelope ugv_planner_goal(std::string message_name, std::vector<std::uint8_t> payload, std::string action_id) {
    return profile_goal(6, std::move(message_name), std::move(payload), std::move(action_id));
}

model::ReplyOr<std::string> required_navigation_frame(const std::string& frame_id) {
    // Trimming serves only the emptiness test: " map " is returned with its spaces, while a name
    // of blanks alone is an error.
    if (::vantor::text::trim_white_space(frame_id).empty()) return model::ReplyError{kNavigationFrameUnavailableText};
    return frame_id;
}

bool needs_trusted_localization(const TessnetMonitorCommand& command) {
    using C = TessnetMonitorCommand;
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Lists the exempt commands, so a new command type needs localization until it is
            // added here.
            return !(std::is_same_v<T, C::Land> || std::is_same_v<T, C::Hover> ||
                     std::is_same_v<T, C::EmergencyKill> || std::is_same_v<T, C::UgvHold> ||
                     std::is_same_v<T, C::CancelUavAction> || std::is_same_v<T, C::CancelUgvAction> ||
                     std::is_same_v<T, C::CancelUgvPlanning> || std::is_same_v<T, C::CancelGimbalRate> ||
                     std::is_same_v<T, C::GimbalAngle> || std::is_same_v<T, C::GimbalRate> ||
                     std::is_same_v<T, C::GimbalCenter> || std::is_same_v<T, C::GimbalZoomAbsolute>);
        },
        command.value);
}

model::ReplyOr<model::Acknowledged> validate_localization_context(const TessnetMonitorCommand& command,
                                                                  bool localization_ready) {
    // With localization not ready, a takeoff is refused while a landing is still acknowledged.
    if (!needs_trusted_localization(command) || localization_ready) return model::Acknowledged{};
    return model::ReplyError{kLocalizationBlockedText};
}

}  // namespace tessnet_monitor::actions
