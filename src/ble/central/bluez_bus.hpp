#pragma once

// A D-Bus client connection through sd-bus whose descriptor and time-outs are watched by
// Asio on the BLE executor, so no call ever blocks it. Method calls and signal matches are
// awaited; replies and signals are handled inside `pump`, which only queues work (wake-ups
// are posted). Single executor; sd-bus itself is not thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ble/central/central.hpp"

#include <systemd/sd-bus.h>

namespace vantor::ble::central::bluez {

// One counted reference to an sd-bus message.
class Message {
public:
    Message() = default;
    static Message adopt(sd_bus_message* message);  // takes over the caller's reference
    static Message share(sd_bus_message* message);  // adds a reference
    Message(const Message& other);
    Message& operator=(Message other) noexcept;
    ~Message();
    sd_bus_message* get() const noexcept { return message_; }

private:
    sd_bus_message* message_ = nullptr;
};

class Bus : public std::enable_shared_from_this<Bus> {
public:
    // A client connection to the bus at `address` (a D-Bus address), or to the system bus.
    static Expected<std::shared_ptr<Bus>> open(Executor executor, const std::optional<std::string>& address);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    using Fill = std::function<int(sd_bus_message*)>;  // appends the arguments; negative errno on failure
    // Sends a method call now; the task gives its reply, or the D-Bus error as text (see
    // `error_text`). Callers pass no temporaries with destructors into a co_await operand
    // (gcc 12 destroys them twice): texts as views of literals or members, `fill` named.
    Task<Expected<Message>> call(std::string_view destination, std::string_view path, std::string_view interface,
                                 std::string_view member, const Fill& fill);
    Task<Expected<Message>> call(std::string_view destination, std::string_view path, std::string_view interface,
                                 std::string_view member);

    using SignalHandler = std::function<void(sd_bus_message*)>;
    // Adds a match rule for the connection's lifetime; the handler sees every matching
    // message from the moment the task completes.
    Task<Expected<Done>> match(std::string_view rule, const SignalHandler& handler);

    // Runs when the connection ends (the peer closed it or it broke).
    void on_closed(std::function<void()> handler) { closed_handlers_.push_back(std::move(handler)); }
    bool is_open() const noexcept { return !closed_; }
    Executor executor() const { return executor_; }

private:
    struct Pending;
    struct Match;
    Bus(Executor executor, sd_bus* bus);
    static int on_reply(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int on_signal(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void schedule_pump();
    void pump();
    void arm();
    void close();

    Executor executor_;
    std::shared_ptr<Clock> clock_;
    sd_bus* bus_ = nullptr;
    boost::asio::posix::stream_descriptor descriptor_;
    boost::asio::steady_timer timer_;
    bool reading_ = false;
    bool writing_ = false;
    bool pump_posted_ = false;
    bool closed_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Pending>> pending_;
    std::map<std::uint64_t, std::unique_ptr<Match>> matches_;
    std::vector<std::function<void()>> closed_handlers_;
};

}  // namespace vantor::ble::central::bluez
