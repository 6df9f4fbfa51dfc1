/*
 * Spawns a server with its standard output tied to a pipe and reads that pipe line by line. The
 * constructor blocks on the first line, since the port in it is what url() builds on. Both readers
 * share buffered_, which keeps whatever arrived past the line just returned, so calls to them can
 * be mixed without losing text.
 */
#include "tessnet_monitor/runtime/media/rtsp/testing/server_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tessnet_monitor::runtime::rtsp::testing {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. The parent closes its own copy
    // after the spawn, or read() would not report the end when the server exits.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so zero means it started.
    const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
    if (failed != 0) {
        ::close(output_);
        throw std::runtime_error("cannot start " + program);
    }
    const std::string line = read_line();
    const std::string prefix = "listening on port ";
    if (line.rfind(prefix, 0) != 0) {
        this->~ServerProcess();
        throw std::runtime_error(program + " did not start: " + line);
    }
    // The prefix is 18 characters long, so "listening on port 8554" leaves "8554".
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

ServerProcess::~ServerProcess() {
    // The check matters: kill() with pid -1 would signal every process the user may signal.
    // waitpid() then blocks until the child has ended and reaps it.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

std::string ServerProcess::url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ServerProcess::read_line() {
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        // At the end of output, an unfinished last line is handed out once; later calls return an
        // empty string.
        if (n <= 0) return std::exchange(buffered_, {});
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ServerProcess::read_line_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before the clock, so a line already read is returned even with a
        // limit of zero.
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watched{output_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        // A signal cut the wait short; the next round polls for just the time that is left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace tessnet_monitor::runtime::rtsp::testing
