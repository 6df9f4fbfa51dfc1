#include "platform/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace vantor::platform {

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawn_error =
      posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawn_error != 0) {
    return {std::error_code(spawn_error, std::system_category()).message(), 0};
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {std::error_code(errno, std::system_category()).message(), 0};
  }
  if (WIFEXITED(status)) return {std::nullopt, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {std::nullopt, 128 + WTERMSIG(status)};
  return {std::nullopt, 1};
}

ProgramOutcome open_with_desktop(const std::string& target) {
  return run_program("xdg-open", {target});
}

}  // namespace vantor::platform
