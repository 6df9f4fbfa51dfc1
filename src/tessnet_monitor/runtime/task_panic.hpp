#pragma once

// What the executor does with a monitor task that threw (a poisoned monitor lock, say): a
// "session.panic" record with the task's name and the text, straight to the session file.

#include <string>

#include "async/executor.hpp"
#include "session_log/session_log.hpp"

namespace tessnet_monitor::runtime {

inline vantor::async::Executor::PanicHook record_task_panic() {
    return [](const std::string& task, const std::string& what) {
        vantor::session_log::record_panic(task + ": " + what);
    };
}

}  // namespace tessnet_monitor::runtime
