#pragma once

// Connects a monitor to a simulated vehicle on loopback and waits for the outcome. Shared by
// the benchmarks that measure a monitor against a real vehicle link.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include "tessnet_monitor/runtime/connect.hpp"

namespace bench {

inline boost::asio::awaitable<void> connect_and_tell(tessnet_monitor::model::SharedMonitorState state,
                                                    vantor::async::Executor* executor, std::uint16_t port,
                                                    std::shared_ptr<std::promise<bool>> done) {
    auto r = co_await tessnet_monitor::runtime::connect_with_discovery_port(state, *executor, "127.0.0.1", port, 9);
    done->set_value(static_cast<bool>(r));
}

inline bool connect_to_vehicle(const tessnet_monitor::model::SharedMonitorState& state,
                               vantor::async::Executor& executor, std::uint16_t port) {
    using namespace std::chrono_literals;
    auto done = std::make_shared<std::promise<bool>>();
    auto connected = done->get_future();
    executor.spawn("bench-connect", connect_and_tell(state, &executor, port, done));
    return connected.wait_for(20s) == std::future_status::ready && connected.get();
}

}  // namespace bench
