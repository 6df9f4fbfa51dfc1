#pragma once

// The wire's message families and the action operation the monitor's publishers send, one
// spelling each, so no publisher carries a bare number.

#include <cstdint>

namespace tessnet_monitor::protocol {

inline constexpr std::uint8_t kFamilyAuthority = 2;
inline constexpr std::uint8_t kFamilyDirectory = 3;
inline constexpr std::uint8_t kFamilyStream = 4;
inline constexpr std::uint8_t kFamilyAction = 5;
inline constexpr std::uint8_t kFamilyRpc = 6;
inline constexpr std::uint8_t kFamilyConfiguration = 7;
inline constexpr std::uint8_t kFamilyLog = 8;
inline constexpr std::uint8_t kFamilyTransfer = 9;

// Action operation 1: a goal that starts (or, with a correlation id, continues) an action.
inline constexpr std::uint8_t kActionStartGoal = 1;

}  // namespace tessnet_monitor::protocol
