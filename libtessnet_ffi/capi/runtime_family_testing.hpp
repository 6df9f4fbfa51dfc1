/*
 * Drives the C interface end to end inside one process: Endpoint creates, starts and subscribes a
 * runtime handle, connect joins two of them over loopback, and publish sends a small fixed
 * message. The callback Events::on_event copies each borrowed view into an owned Event under a
 * mutex and wakes the waiting tests, which search the recorded list with a predicate. Recorded
 * events stay in the list, so a wait also matches something that arrived before it began; connect
 * counts the earlier matches for that reason.
 */
#pragma once

// Test helpers for the runtime family as a C caller sees it: a runtime handle started on an
// ephemeral port whose events are copied out of their borrowed views, and the few calls
// the tests make again and again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessnet_v2.h"

namespace tessnet_capi_testing {

using namespace std::chrono_literals;

// Borrows the string's bytes, so the string must outlive every use of the view; a temporary lasts
// only to the end of the full expression.
inline tessnet_v2_string_view_t sv(const std::string& s) { return {s.data(), s.size()}; }
// With size 0 the pointer is not read, so a null pointer gives an empty string.
inline std::string str(tessnet_v2_string_view_t v) { return v.size == 0 ? std::string() : std::string(v.data, v.size); }

// An owned copy of one event view.
struct Event {
    std::uint8_t kind = 0;
    std::string peer_id;
    bool link_up = false;
    std::uint16_t error_code = 0;
    std::string error_text;
    std::uint8_t session_state = 0;
    bool auth_verified = false;
    std::uint64_t session_id = 0;
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    std::uint8_t qos = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
    std::uint32_t ttl_ms = 0;
    std::string source_uid;
    std::string channel;
    std::uint8_t target_kind = 0;
    std::vector<std::string> target_uids;
    std::string type_ns;
    std::uint16_t type_major = 0;
    std::uint16_t type_minor = 0;
    std::string type_name;
    // Kept apart from the payload, since a null pointer and a non-null pointer with size 0 both
    // leave the vector empty.
    bool payload_null = false;
    std::vector<std::uint8_t> payload;
    void* user = nullptr;
    // Starts true and is cleared by any nonzero byte on_event finds at its fixed offsets.
    bool padding_zero = true;
};

class Events {
public:
    // The context pointer must be the Events object given to subscribe. The copy is built before
    // the lock is taken, so only the push and the wake run under the mutex.
    static void on_event(const tessnet_v2_event_t* v, void* user) {
        auto* self = static_cast<Events*>(user);
        Event e;
        e.kind = v->kind;
        e.peer_id = str(v->peer_id);
        e.link_up = v->link_up != 0;
        e.error_code = v->error_code;
        e.error_text = str(v->error_text);
        e.session_state = v->session_state;
        e.auth_verified = v->session_auth_verified != 0;
        e.session_id = v->session_id;
        e.family = v->family;
        e.operation = v->operation;
        e.qos = v->qos;
        e.message_id = v->message_id;
        e.correlation_id = v->correlation_id;
        e.ttl_ms = v->ttl_ms;
        e.source_uid = str(v->source_uid);
        e.channel = str(v->channel);
        e.target_kind = v->target_kind;
        for (std::size_t i = 0; i < v->target_uid_count; ++i) e.target_uids.push_back(str(v->target_uids[i]));
        e.type_ns = str(v->type_ns);
        e.type_major = v->type_major;
        e.type_minor = v->type_minor;
        e.type_name = str(v->type_name);
        e.payload_null = v->payload == nullptr;
        if (v->payload != nullptr) e.payload.assign(v->payload, v->payload + v->payload_size);
        e.user = user;
        // Padding bytes of the view are zero.
        const auto* raw = reinterpret_cast<const unsigned char*>(v);
        // Byte offsets from the start of the view, tied to the struct's layout: a field moved onto
        // one of them would clear padding_zero whenever it is nonzero.
        for (std::size_t at : {1u, 7u, 25u, 50u, 55u, 67u, 71u, 100u, 103u, 137u, 143u, 180u, 183u}) {
            if (raw[at] != 0) e.padding_zero = false;
        }
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(std::move(e));
        // Wakes all waiters, as each may be waiting with a different predicate.
        self->changed_.notify_all();
    }

    // Returns a copy of the earliest recorded match, or nullopt when the timeout passes without
    // one. The predicate runs with the mutex held, so it must not call back into this object.
    std::optional<Event> wait_for(const std::function<bool(const Event&)>& match,
                                  std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        // The list is searched once before sleeping and again from the start at each wake, so an
        // event already recorded returns at once.
        changed_.wait_for(lock, timeout, [&] {
            for (const Event& e : events_) {
                if (match(e)) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The n-th event (from 1) that matches.
    std::optional<Event> wait_nth(const std::function<bool(const Event&)>& match, std::size_t n,
                                  std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const Event& e : events_) {
                if (match(e) && ++seen == n) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Only a snapshot: on_event may add another match as soon as the lock is released.
    std::size_t count(const std::function<bool(const Event&)>& match) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Event& e : events_) n += match(e) ? 1 : 0;
        return n;
    }

    // Returns a copy, so a test can walk it while on_event goes on appending.
    std::vector<Event> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Polls about once a millisecond. The condition is tested before the clock, so it runs at least
// once even with a zero timeout, and once more after the last sleep.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Captures both values by copy, so the predicate may outlive this call. Events of another kind are
// ignored even when they carry the same session id.
inline auto session_in(std::uint64_t id, std::uint8_t state) {
    return [=](const Event& e) { return e.kind == 3 && e.session_id == id && e.session_state == state; };
}

struct Profile {
    std::string id;
    std::uint16_t major;
    std::uint16_t minor;
    std::string label;
};

// One runtime handle started on an ephemeral port, with its events recorded.
class Endpoint {
public:
    // The code from start is kept for start_result instead of being thrown, and subscribe is
    // called whatever that code was.
    Endpoint(std::string uid, std::string secret, std::vector<Profile> profiles = {})
        : uid_(std::move(uid)), secret_(std::move(secret)), profiles_(std::move(profiles)) {
        handle_ = tessnet_v2_runtime_create();
        // These views point into the strings of the member profiles_, so that vector must not
        // change while views_ is in use.
        for (const Profile& p : profiles_) views_.push_back({sv(p.id), p.major, p.minor, sv(p.label)});
        tessnet_v2_runtime_config_t config;
        // Zeroing leaves listen_port at 0, which asks for an ephemeral port, and the secondary
        // profiles as a null array with count 0, which start accepts.
        std::memset(&config, 0, sizeof config);
        config.struct_size = sizeof config;
        config.endpoint_uid = sv(uid_);
        config.display_name = sv(uid_);
        config.shared_secret = sv(secret_);
        // data() of an empty vector may be non-null, and start refuses a non-null array with count
        // 0.
        config.profiles = views_.empty() ? nullptr : views_.data();
        config.profile_count = views_.size();
        start_result_ = tessnet_v2_runtime_start(handle_, &config);
        subscription_ = tessnet_v2_runtime_subscribe(handle_, &Events::on_event, &events_);
    }
    // The body runs before the members are destroyed, so events_, whose address the runtime holds,
    // outlives the handle.
    ~Endpoint() {
        tessnet_v2_runtime_unsubscribe(handle_, subscription_);
        tessnet_v2_runtime_stop(handle_);
        tessnet_v2_runtime_destroy(handle_);
    }

    tessnet_v2_runtime_t* handle() const { return handle_; }
    std::uint16_t port() const { return tessnet_v2_runtime_listening_port(handle_); }
    Events& events() { return events_; }
    std::uint16_t start_result() const { return start_result_; }
    std::uint64_t subscription() const { return subscription_; }

private:
    std::string uid_;
    std::string secret_;
    std::vector<Profile> profiles_;
    std::vector<tessnet_v2_profile_view_t> views_;
    tessnet_v2_runtime_t* handle_ = nullptr;
    std::uint16_t start_result_ = 0;
    // Its address is the callback context, so an Endpoint must stay where it was built.
    Events events_;
    std::uint64_t subscription_ = 0;
};

// A station connected to a vehicle, the vehicle's name for the station's connection known.
struct Link {
    std::string to_vehicle;
    std::string to_station;
};

// to_vehicle comes from the station's connect record and to_station from the vehicle's own link-up
// event. The result is nullopt when the connect call fails or no new link-up arrives within the
// default ten seconds.
inline std::optional<Link> connect(Endpoint& station, Endpoint& vehicle) {
    tessnet_v2_peer_t record;
    std::memset(&record, 0, sizeof record);
    const std::string host = "127.0.0.1";
    auto link_up = [](const Event& e) { return e.kind == 2 && e.link_up; };
    // Counted before connecting: with two link-ups already recorded, the third is awaited, so an
    // older link is not mistaken for this one.
    const std::size_t earlier = vehicle.events().count(link_up);
    if (tessnet_v2_runtime_connect(station.handle(), sv(host), vehicle.port(), &record) != 0) {
        return std::nullopt;
    }
    const auto accepted = vehicle.events().wait_nth(link_up, earlier + 1);
    if (!accepted) return std::nullopt;
    // The connect call leaves peer_id zero-terminated, so it converts straight to a string.
    return Link{record.peer_id, accepted->peer_id};
}

// Returns the runtime's code unchanged, so a test can also provoke a refusal through qos, kind or
// uids. Family, operation, payload, correlation id, lifetime and the empty channel are fixed.
inline std::uint16_t publish(Endpoint& from, const std::string& peer, std::uint64_t session, std::string ns,
                      std::uint16_t major, std::uint16_t minor, std::uint8_t qos = 1,
                      tessnet_v2_message_handle_t* out = nullptr,
                      const std::vector<std::string>& uids = {}, std::uint8_t kind = 4,
                      const std::string& name = "probe") {
    std::vector<tessnet_v2_string_view_t> uid_views;
    for (const auto& uid : uids) uid_views.push_back(sv(uid));
    // Null goes with a count of 0, because the C call refuses an array pointer without entries.
    // uid_views has to last until that call returns.
    const tessnet_v2_target_view_t target{kind, uid_views.empty() ? nullptr : uid_views.data(),
                                          uid_views.size()};
    const tessnet_v2_type_ref_view_t type{sv(ns), major, minor, sv(name)};
    static const std::uint8_t bytes[] = {9, 8, 7};
    return tessnet_v2_runtime_publish(from.handle(), sv(peer), session, 6, 2, &target, &type,
                                      {bytes, sizeof bytes}, 77, 8000, qos, {nullptr, 0}, out);
}

inline const std::string kSecret = "loopback-secret";

}  // namespace tessnet_capi_testing
