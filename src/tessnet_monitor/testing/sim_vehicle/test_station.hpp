/*
 * Wraps one runtime, one event subscription and one current session for a test to drive. connect()
 * stores the peer and session that the publish calls use, and the id they return is what
 * reply_to() looks for. The waiting helpers all end in wait_for_event(), which takes events from
 * the single receiver and drops those that do not match. Tests must therefore wait for things in
 * the order they arrive.
 */
#pragma once

// A bare ground station for tests of the simulated vehicle: the program's binding, a
// session to a port on 127.0.0.1, and request helpers that wait for the answer by
// correlation id with generous real deadlines (the peers are real; nothing here waits
// for a time-out on purpose).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tessnet/v2/c_text.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::testing {

class TestStation {
public:
    using Clock = std::chrono::steady_clock;

    // A failed start does not throw: runtime_ stays null and events_ empty. The name is read from
    // uid_ because the parameter has already been moved from.
    explicit TestStation(std::string endpoint_uid, std::string secret = std::string(tessnet::v2::default_shared_secret()))
        : uid_(std::move(endpoint_uid)) {
        auto config = tessnet::v2::RuntimeConfig::make(uid_, 0);
        config.shared_secret = std::move(secret);
        config.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0},
                           {"org.tessnet.telemetry", "telemetry-summary-v1", 1, 0},
                           {"com.kestrane.vantor", "vantor-v2.19", 2, 19},
                           {"org.tessnet.system", "system-clock-sync-v1", 1, 1}};
        auto started = tessnet::v2::Runtime::start(config);
        if (started) runtime_ = *started;
        // Subscribing before connect() can be called means the session's events cannot come ahead
        // of the subscription.
        if (runtime_) events_.emplace(runtime_->subscribe());
    }

    // Check this first. The other calls that use the runtime or the receiver dereference them
    // without a test.
    bool started() const { return runtime_ != nullptr; }
    const std::string& uid() const { return uid_; }
    tessnet::v2::Runtime& runtime() { return *runtime_; }
    tessnet::v2::EventReceiver& events() { return *events_; }
    const tessnet::v2::Peer& peer() const { return peer_; }
    std::uint64_t session_id() const { return session_id_; }

    // Connects, opens a session and waits until it is active; false on any failure.
    bool connect(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        tessnet_v2_peer_t record{};
        const std::string host = "127.0.0.1";
        if (tessnet_v2_runtime_connect(runtime_->raw(), {host.data(), host.size()}, port, &record) != 0) return false;
        peer_ = {tessnet::v2::c_buffer(record.peer_id, sizeof record.peer_id),
                 tessnet::v2::c_buffer(record.address, sizeof record.address), record.port};
        session_id_ = tessnet_v2_runtime_open_session(runtime_->raw(), {peer_.id.data(), peer_.id.size()});
        if (session_id_ == 0) return false;
        // Accepting states above active ends the wait at once if the session moves past it,
        // instead of running to the time-out. The comparison after && then yields false for such a
        // state; it must come second, because the wait is what updates last_session_state_.
        return wait_for<tessnet::v2::event::Session>([&](const tessnet::v2::event::Session& e) {
                   return e.session_id == session_id_ && e.state >= tessnet::v2::event::kSessionActive;
               }, timeout).has_value() &&
               last_session_state_ == tessnet::v2::event::kSessionActive;
    }

    // Publishes on the session; the message id, or 0 when the library refused.
    std::uint64_t publish(std::uint8_t family, std::uint8_t operation, const tessnet::v2::Target& target,
                          const tessnet::v2::TypeRef& type, const protocol::Bytes& payload) {
        // Needs a successful connect() for peer_ and session_id_. Test the result for 0 before
        // passing it to reply_to(), which would otherwise match a message whose correlation_id is
        // 0.
        auto handle = runtime_->publish(peer_, session_id_, family, operation, target, type, payload, 0, 8000, 1, "");
        return handle ? handle->message_id : 0;
    }

    std::uint64_t publish_to_endpoint(std::uint8_t family, std::uint8_t operation, const std::string& type_name,
                                      const protocol::Bytes& payload, const std::string& endpoint_uid) {
        return publish(family, operation, tessnet::v2::Target::endpoint({endpoint_uid}), protocol::core_type(type_name),
                       payload);
    }

    // The first message that answers `message_id`.
    std::optional<tessnet::v2::Message> reply_to(std::uint64_t message_id,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Replies to other requests are consumed on the way. If the answer to 8 arrives before the
        // answer to 7, reply_to(7) drops it and a later reply_to(8) will not find it.
        auto event = wait_for_event(
            [&](const tessnet::v2::Event& e) {
                const auto* m = tessnet::v2::message_of(e);
                return m != nullptr && m->correlation_id == message_id;
            },
            timeout);
        if (!event) return std::nullopt;
        return *tessnet::v2::message_of(*event);
    }

    // Calls `match` just for events that hold a T, so the final std::get cannot throw.
    template <class T>
    std::optional<T> wait_for(const std::function<bool(const T&)>& match,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto event = wait_for_event(
            [&](const tessnet::v2::Event& e) {
                const T* v = std::get_if<T>(&e);
                return v != nullptr && match(*v);
            },
            timeout);
        if (!event) return std::nullopt;
        return std::get<T>(*event);
    }

    std::optional<tessnet::v2::Event> wait_for_event(const std::function<bool(const tessnet::v2::Event&)>& match,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The deadline is fixed once, so a stream of unrelated events cannot prolong the wait. A
        // zero time-out returns nullopt without looking at the receiver.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto r = events_->recv_for(deadline - Clock::now());
            // Falling behind is not treated as the end: the loop carries on with the time that is
            // left. Any other result without a value stops the wait, even before the deadline.
            if (r.status == vantor::async::RecvStatus::lagged) continue;
            if (!r.has_value()) break;
            // Stored before `match` runs and also for events it rejects, so connect() sees the
            // state of the very event that ended its wait.
            if (const auto* s = std::get_if<tessnet::v2::event::Session>(&**r.value)) last_session_state_ = s->state;
            if (match(**r.value)) return **r.value;
        }
        return std::nullopt;
    }

private:
    std::string uid_;
    std::shared_ptr<tessnet::v2::Runtime> runtime_;
    // Optional because a receiver exists only after a successful start. Declared after runtime_,
    // so it is destroyed first.
    std::optional<tessnet::v2::EventReceiver> events_;
    tessnet::v2::Peer peer_;
    std::uint64_t session_id_ = 0;
    std::uint8_t last_session_state_ = 0;
};

}  // namespace tessnet_monitor::testing
