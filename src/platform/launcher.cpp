#include "platform/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vantor::platform {
namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Starts the program; the system's error text when it cannot be started.
std::optional<std::string> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                 pid_t& child) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child gets standard input, output and error only: a desktop opener must not inherit
  // the gateway's listener, a vehicle link or an open file of the program, whatever their
  // close-on-exec flag.
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return system_text(error);
  int spawn_error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spawn_error == 0) spawn_error = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return system_text(spawn_error);
  return std::nullopt;
}

ProgramOutcome wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {system_text(errno), 0};
  }
  if (WIFEXITED(status)) return {std::nullopt, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {std::nullopt, 128 + WTERMSIG(status)};
  return {std::nullopt, 1};
}

}  // namespace

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments) {
  pid_t child = 0;
  if (auto error = spawn(program, arguments, child)) return {std::move(error), 0};
  return wait_for(child);
}

ProgramOutcome start_program(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds answer_within) {
  pid_t child = 0;
  if (auto error = spawn(program, arguments, child)) return {std::move(error), 0};
  // The reaper owns the wait; the caller only listens for its answer for a while.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<ProgramOutcome> outcome;
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, child] {
    ProgramOutcome outcome = wait_for(child);
    std::lock_guard lock(answer->mutex);
    answer->outcome = std::move(outcome);
    answer->ended.notify_all();
  }).detach();
  std::unique_lock lock(answer->mutex);
  if (!answer->ended.wait_for(lock, answer_within, [&] { return answer->outcome.has_value(); })) {
    ProgramOutcome running;
    running.still_running = true;
    return running;
  }
  return *answer->outcome;
}

ProgramOutcome open_with_desktop(const std::string& target, std::chrono::milliseconds answer_within) {
  return start_program("xdg-open", {target}, answer_within);
}

}  // namespace vantor::platform
