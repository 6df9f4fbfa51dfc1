#pragma once

// A simulated link for the BLE client's tests and bench: one adapter with one simulated
// peripheral on a manual clock, a log that keeps every event, and a runner that drives
// the executor (and the clock) until a task is done.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ble/central/simulated.hpp"
#include "ble/client/event_log.hpp"

namespace vantor::ble::client::testing {

struct SimLink {
    boost::asio::io_context context;
    std::shared_ptr<central::ManualClock> clock = std::make_shared<central::ManualClock>(context.get_executor());
    std::shared_ptr<central::SimulatedAdapter> adapter = std::make_shared<central::SimulatedAdapter>(clock);
    std::shared_ptr<central::SimulatedPeripheral> device = adapter->add_peripheral("sim-1");
    std::vector<nlohmann::ordered_json> events;
    EventLog log{[this](diagnostics::Level, const nlohmann::ordered_json& fields) { events.push_back(fields); }};

    // Runs the task to its end, or returns none when it can never end.
    template <class T>
    std::optional<T> run(central::Task<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(
            context, [&out, task = std::move(task)]() mutable -> central::Task<void> { out.emplace(co_await std::move(task)); },
            boost::asio::detached);
        central::run_until(context, *clock, [&] { return out.has_value(); });
        return out;
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& event : events) names.push_back(event.value("message", ""));
        return names;
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& event : events) n += event.value("message", "") == name;
        return n;
    }
};

}  // namespace vantor::ble::client::testing
