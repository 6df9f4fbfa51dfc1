#pragma once

// A connection's remote-shell session: at most one per connection, created with these
// defaults when a shell is opened there.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::model {

// The request whose reply the shell service is waiting on (the output subscription).
struct ShellWaiter {
    std::uint64_t request_id = 0;
    Completion<Acknowledged> completion;
};

struct ShellState {
    std::optional<ShellWaiter> waiter;
    std::string state;  // "SUBSCRIBING", "OPEN", "ERROR", "CLOSED"
    std::optional<std::string> session_uid;
    std::optional<std::string> output_stream_uid;
    std::optional<std::string> shell_name;
    std::optional<std::string> last_error;
    std::map<std::uint64_t, PendingShellRequest> pending_requests;  // by request id
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint64_t last_output_at_ms = 0;  // 0 before the first chunk
    std::optional<std::int32_t> exit_code;
};

}  // namespace tessnet_monitor::model
