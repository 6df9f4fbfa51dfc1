#pragma once

// Starts a test server as its own process, reads the port from its "listening on port N"
// line, and ends it (by its own pid) when the handle goes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessnet_monitor::runtime::rtsp::testing {

// The two test servers of this build tree (the macros RTSP_SCRIPT_SERVER and RTSP_GST_SERVER
// call these).
const char* script_server_program();
const char* gst_server_program();

class ServerProcess {
  public:
    // Throws when the program cannot start or never says its port.
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string url(const std::string& path) const;

    // The next line the server prints (blocking); empty at its end.
    std::string read_line();
    // The next line, or none when none comes within `limit` (or the server ended).
    std::optional<std::string> read_line_within(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::uint16_t port_ = 0;
};

}  // namespace tessnet_monitor::runtime::rtsp::testing
