#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantor::platform {

// How a started program ended. `start_error` holds the system's error text when the
// program could not be started at all; otherwise `exit_status` is its exit status (a
// program killed by a signal counts as status 128 + the signal).
struct ProgramOutcome {
  std::optional<std::string> start_error;
  int exit_status = 0;
};

// Starts `program` (looked up on PATH) with `arguments`, each handed over as one argv
// entry and never through a shell, and waits for it to exit.
ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments);

// Opens `target` (a URL or a folder) with the desktop's default handler: xdg-open with the
// target as its only argument.
ProgramOutcome open_with_desktop(const std::string& target);

}  // namespace vantor::platform
