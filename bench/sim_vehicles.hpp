#pragma once

// Simulated vehicles for a bench, each its own vantor-sim-vehicle process; their output is
// read and dropped on one thread so that none blocks on a full pipe. SIGTERM ends them when
// this goes.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

class SimVehicles {
  public:
    explicit SimVehicles(std::string program) : program_(std::move(program)) {}
    ~SimVehicles() {
        for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        for (const int fd : pipes_) ::close(fd);
    }
    SimVehicles(const SimVehicles&) = delete;
    SimVehicles& operator=(const SimVehicles&) = delete;

    // Starts one more vehicle with these options (after the program's name); its TCP port,
    // or 0.
    std::uint16_t add(std::vector<std::string> words) {
        int out[2];
        if (::pipe(out) != 0) return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        words.insert(words.begin(), program_);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return 0;
        }
        pids_.push_back(pid);
        // The first line names the port.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        std::smatch port;
        if (!std::regex_search(line, port, std::regex("listening on port (\\d+)"))) return 0;
        {
            std::lock_guard lock(mutex_);
            pipes_.push_back(out[0]);
        }
        if (!drain_.joinable()) drain_ = std::thread([this] { drain(); });
        return static_cast<std::uint16_t>(std::stoi(port[1]));
    }

    // The CPU seconds the output reader has used: this process's, but not the station's.
    double reader_cpu_s() {
        if (!drain_.joinable()) return 0;
        clockid_t clock{};
        timespec t{};
        if (::pthread_getcpuclockid(drain_.native_handle(), &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

  private:
    void drain() {
        std::vector<char> sink(1 << 16);
        while (!stop_) {
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(mutex_);
                for (const int fd : pipes_) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (const pollfd& p : fds) {
                if (p.revents & POLLIN) (void)!::read(p.fd, sink.data(), sink.size());
            }
        }
    }

    std::string program_;
    std::vector<pid_t> pids_;
    std::vector<int> pipes_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

}  // namespace bench
