#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantor::platform {

// How a started program ended. `start_error` holds the system's error text when the
// program could not be started at all; otherwise `exit_status` is its exit status (a
// program killed by a signal counts as status 128 + the signal). `still_running`: the
// program had not ended when the caller stopped waiting for it.
struct ProgramOutcome {
  std::optional<std::string> start_error;
  int exit_status = 0;
  bool still_running = false;
};

// How long an opener may take to accept or refuse its target before it counts as having
// accepted: xdg-open may run as long as the browser or file manager it starts.
inline constexpr std::chrono::milliseconds kOpenerAnswerWithin{1000};

// Starts `program` (looked up on PATH) with `arguments`, each handed over as one argv
// entry and never through a shell, and waits for it to exit.
ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments);

// The same, but waits at most `answer_within`: a program still running then gives
// `still_running` (status 0), and a background thread collects it when it ends.
ProgramOutcome start_program(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds answer_within);

// Opens `target` (a URL or a folder) with the desktop's default handler: xdg-open with the
// target as its only argument, waited for at most `answer_within`.
ProgramOutcome open_with_desktop(const std::string& target,
                                 std::chrono::milliseconds answer_within = kOpenerAnswerWithin);

}  // namespace vantor::platform
