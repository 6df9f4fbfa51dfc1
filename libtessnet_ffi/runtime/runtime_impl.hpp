#pragma once

// The private state of a Runtime, shared by the runtime's implementation files.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime.hpp"
#include "libtessnet_ffi/runtime/secret_guesses.hpp"
#include "libtessnet_ffi/runtime/wake_signal.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2 {

struct Subscriber;
using SubscriberList = std::vector<std::pair<std::uint64_t, std::shared_ptr<Subscriber>>>;

// Counts the connection threads that may still touch the runtime, so that the runtime is
// never freed under a thread whose connection already left the table.
class ThreadCounter {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        --count_;
        idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

using SessionKey = std::pair<std::string, std::uint64_t>;  // (peer id, session id)

// The order of SessionKey, also against a key that only views its peer id: a received
// message finds its session without copying the id.
struct SessionKeyOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
        const std::string_view a_id = a.first;
        const std::string_view b_id = b.first;
        return a_id < b_id || (a_id == b_id && a.second < b.second);
    }
};
using SessionKeyView = std::pair<std::string_view, std::uint64_t>;
using LeaseKey = std::pair<std::string, std::string>;      // (entity uid, scope)

struct Runtime::Impl {
    struct AuthorityLease {
        std::string holder_peer_id;
        std::uint64_t holder_session_id = 0;
        std::chrono::steady_clock::time_point expires_at;
    };

    ~Impl();

    RuntimeConfig config;
    std::atomic<bool> running_flag{false};
    std::atomic<std::uint16_t> bound_port{0};
    std::atomic<std::uint64_t> next_message_id{1};
    std::atomic<std::uint64_t> next_session_id{1};
    // Every socket of this runtime (the listener and each connection) belongs to this one
    // context, which nothing runs: sockets are used synchronously, so a connection costs
    // its socket's descriptor and no reactor of its own. Each connection holds a reference,
    // since a record may outlive the runtime by a moment.
    std::shared_ptr<asio::io_context> io_context = std::make_shared<asio::io_context>();
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::thread accept_thread;
    // Wakes the accept thread: a connection ended (`sweep_due`, so that it is reaped) or
    // the runtime stops. Between those the thread waits on the listener alone.
    WakeSignal accept_wake;
    std::atomic<bool> sweep_due{false};
    ThreadCounter connection_threads;

    // Guards every table below. Never held while a socket is closed, a thread joined, a
    // frame framed or queued, or a subscriber called.
    mutable std::mutex state_mutex;
    std::unordered_map<std::string, std::shared_ptr<RuntimeConnection>> connections;
    std::map<SessionKey, SessionInfo, SessionKeyOrder> sessions;
    std::unordered_map<std::string, SessionKey> lane_peers;  // lane peer id -> control session
    // Binding side: the message id of the "session.lane_bind" each lane still waits to see
    // answered, and the signal that an answer bound one.
    std::unordered_map<std::string, std::uint64_t> lane_bind_message_ids;
    std::condition_variable lane_bound;
    std::map<LeaseKey, AuthorityLease> leases;
    // The uids of config.entities, kept for target matching.
    std::vector<std::string> entity_uids;
    // Accepted connections still in their hand-shake, in all and by remote address.
    std::size_t hand_shake_connections = 0;
    std::unordered_map<std::string, std::size_t> hand_shake_by_address;
    // Accepted connections past their hand-shake, in all and by remote address.
    std::size_t passed_connections = 0;
    std::unordered_map<std::string, std::size_t> passed_by_address;
    // Failed secrets by remote address; a lock of its own.
    SecretGuessLimiter secret_guesses;

    // The subscribers, replaced whole on every change: an event takes the current list
    // under subscribers_mutex (one reference count), so the fan-out of one connection's
    // events never waits for another's table work. The mutex is the innermost lock.
    std::mutex subscribers_mutex;
    std::uint64_t next_subscription_id = 1;
    std::shared_ptr<const SubscriberList> subscribers;
    WireCodec codec;
};

// Wall-clock milliseconds since the Unix epoch: the timestamp of every envelope built here.
std::int64_t runtime_now_ms();
// The monotonic clock lease lifetimes are measured with.
std::chrono::steady_clock::time_point runtime_steady_now();

}  // namespace tessnet::v2
