#pragma once

// The desktop program: `run` creates the shared state (the gateway object, the start-up
// clock, the BLE controller), installs the set-up step and the command table, builds the
// application and runs its event loop on the calling thread until the exit path ends it.

namespace vantor::desktop {

inline constexpr const char* kProductName = "VantorGCS";
inline constexpr const char* kVersion = "0.8.2";

// The process exit status once the event loop has ended (0).
int run();

}  // namespace vantor::desktop
