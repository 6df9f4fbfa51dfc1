/*
 * Opens outgoing TCP connections, gives them their threads and takes them down again;
 * `impl->connections`, keyed by peer id and guarded by `state_mutex`, is the table all of this
 * works on. A connect looks in the table, connects with no lock held, then locks again to store
 * the result. The link-up event goes out after the store and before the threads start, so it
 * precedes whatever they report. Teardown takes the entry out under the lock and closes it
 * afterwards, so nobody waits for the table while threads are joined.
 */
#include "libtessnet_ffi/runtime/close_on_exec.hpp"
#include "libtessnet_ffi/runtime/peers.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/receive_loop.hpp"
#include "libtessnet_ffi/runtime/send_loop.hpp"

namespace tessnet::v2 {
namespace {

// Uses the steady clock, so a change of the wall time neither shortens nor stretches a wait.
std::chrono::steady_clock::time_point deadline_after(std::int32_t timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    const auto wait = std::chrono::milliseconds(timeout_ms < 1 ? 1 : timeout_ms);
    // Comparing the room left before `max()` with the wait avoids the overflow `now + wait` could
    // run into; such a deadline saturates instead.
    if (clock::time_point::max() - now < wait) return clock::time_point::max();
    return now + wait;
}

// The count goes up before the thread exists, so it already includes the thread when `body`
// begins; the catch takes it back if none could be made. `body` must not throw, since an exception
// leaving a thread function terminates the process.
template <typename Body>
std::thread connection_thread(Runtime::Impl* impl, std::shared_ptr<RuntimeConnection> connection,
                              Body body) {
    impl->connection_threads.add();
    try {
        return std::thread([impl, connection = std::move(connection), body]() mutable {
            body(impl, connection);
            // Dropped before `done()`, so a thread that no longer counts holds no reference to the
            // connection either. `impl` has to stay alive until `done()` has returned.
            connection.reset();
            impl->connection_threads.done();
        });
    } catch (...) {
        impl->connection_threads.done();
        throw;
    }
}

}  // namespace

std::string runtime_peer_id(std::string_view host, std::uint16_t port) {
    std::string id = "tcp://";
    id.append(host);
    id.push_back(':');
    id.append(std::to_string(port));
    return id;
}

std::optional<asio::ip::address_v4> parse_connect_address(std::string_view host) {
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return address;
}

std::error_code connect_with_timeout(asio::ip::tcp::socket& socket,
                                     const asio::ip::tcp::endpoint& endpoint,
                                     std::int32_t timeout_ms) {
    // A non-blocking connect and a wait for the outcome on the socket itself: no context
    // runs, no timer is made, and the calling thread alone waits.
    std::error_code ec;
    // Must come before `::connect`: on a blocking socket that call would wait for the system's own
    // limit and `timeout_ms` would have no effect.
    socket.non_blocking(true, ec);
    if (ec) return ec;
    const int fd = socket.native_handle();
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
    // A connect interrupted by a signal goes on in the background, so EINTR is waited for like
    // EINPROGRESS rather than tried again.
    if (errno != EINPROGRESS && errno != EINTR) {
        return std::error_code(errno, asio::error::get_system_category());
    }
    // Fixed once before the loop, so signals and repeated polls do not extend the limit.
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        // Rounded up: with 0.4 ms left this gives 1 and poll still sleeps, where truncation would
        // give 0 and report the timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return asio::error::timed_out;
        pollfd entry{fd, POLLOUT, 0};
        // Slices of at most 60 s keep the value within poll's int. A limit of 90,000 ms polls for
        // 60,000, gets 0, and comes round again with about 30,000 left.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::error_code(errno, asio::error::get_system_category());
        if (ready == 0) continue;
        // Writable only says the attempt is over, not that it succeeded; a refused connect ends up
        // here too, with its error in SO_ERROR.
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
        if (failure != 0) return std::error_code(failure, asio::error::get_system_category());
        return {};
    }
}

void start_connection_threads(Runtime::Impl* impl,
                              const std::shared_ptr<RuntimeConnection>& connection) {
    bool receiving = false;
    {
        // `threads_retired` is tested and both handles are assigned under one lock, so a close
        // cannot slip in between the test and the start.
        std::lock_guard lock(connection->threads_mutex);
        if (!connection->threads_retired) {
            try {
                connection->send_thread = connection_thread(impl, connection, &runtime_send_loop);
                connection->receive_thread =
                    connection_thread(impl, connection, &runtime_receive_loop);
                // Set last: if the send thread starts but the receive thread does not, the flag is
                // still false and the end is reported below.
                receiving = true;
            } catch (const std::exception&) {
                // No thread (or no memory for one) to be had: this connection ends, the
                // runtime goes on.
                receiving = false;
            }
        }
    }
    // Closed before its threads ran, or no thread to be had: the end is still reported
    // once, here.
    if (!receiving) end_receiving(impl, connection);
}

// The join comes last, because a loop waiting on a connection that is still open need not return.
// Null is accepted, as `connect_peer` passes its often empty `dead` and `displaced` straight in.
void close_connection(const std::shared_ptr<RuntimeConnection>& connection) {
    if (!connection) return;
    mark_closed(*connection);
    close_socket(*connection);
    retire_threads(*connection);
}

// Blocks the caller for up to the configured connect timeout. `out` may be null and is written
// only when the result is ok.
std::uint16_t Runtime::connect_peer(const std::string& host, std::uint16_t port, Peer* out) {
    Impl* impl = impl_.get();
    if (!impl->running_flag.load()) return to_u16(ErrorCode::rejected);
    const auto address = parse_connect_address(host);
    if (!address || port == 0) return to_u16(ErrorCode::invalid_argument);
    const std::string peer_id = runtime_peer_id(host, port);

    std::shared_ptr<RuntimeConnection> dead;
    {
        std::lock_guard lock(impl->state_mutex);
        auto it = impl->connections.find(peer_id);
        if (it != impl->connections.end()) {
            if (it->second->open.load()) {
                if (out != nullptr) *out = it->second->peer;
                return to_u16(ErrorCode::ok);
            }
            // An ended connection still in the table is moved out here and closed once the lock is
            // released.
            dead = std::move(it->second);
            impl->connections.erase(it);
        }
    }
    close_connection(dead);

    auto connection = std::make_shared<RuntimeConnection>();
    connection->io_context = impl->io_context;
    connection->socket = std::make_shared<asio::ip::tcp::socket>(*connection->io_context);
    std::error_code ec;
    open_close_on_exec(*connection->socket, asio::ip::tcp::v4(), ec);
    if (ec) return to_u16(ErrorCode::internal);
    ec = connect_with_timeout(*connection->socket, {*address, port},
                              static_cast<std::int32_t>(impl->config.connect_timeout_ms));
    if (ec == asio::error::timed_out) return to_u16(ErrorCode::timeout);
    // Refused, unreachable and other failures all become not_found; only the time limit has its
    // own code.
    if (ec) return to_u16(ErrorCode::not_found);

    // Filled in before the connection enters the table, since other threads can find it from then
    // on.
    connection->peer = {peer_id, host, port};
    connection->open.store(true);
    connection->max_queued_bytes = impl->config.max_receive_bytes;
    // Replies follow requests one at a time: Nagle would hold a frame's last segment back
    // until the peer's delayed acknowledgement, tens of milliseconds per frame.
    connection->socket->set_option(asio::ip::tcp::no_delay(true), ec);
    connection->socket->non_blocking(true, ec);

    bool stored = false;
    std::shared_ptr<RuntimeConnection> displaced;
    {
        std::lock_guard lock(impl->state_mutex);
        // A stop that cleared the flag meanwhile has already emptied the table: nothing
        // may be added behind it.
        if (impl->running_flag.load()) {
            // With no entry the slot starts out null and so does `displaced`. If another caller
            // connected to the same peer during the unlocked connect, the newer connection wins
            // and the older one is closed below.
            auto& slot = impl->connections[peer_id];
            displaced = std::move(slot);
            slot = connection;
            stored = true;
        }
    }
    close_connection(displaced);
    if (!stored) {
        // No thread was started and no link-up raised, so there is nothing to join and no event to
        // balance.
        mark_closed(*connection);
        close_socket(*connection);
        return to_u16(ErrorCode::rejected);
    }

    RuntimeEvent event;
    event.kind = RuntimeEventKind::peer_link;
    event.peer = connection->peer;
    event.link_up = true;
    runtime_emit(impl, event);

    start_connection_threads(impl, connection);
    if (out != nullptr) *out = connection->peer;
    return to_u16(ErrorCode::ok);
}

void Runtime::close_peer(const std::string& peer_id) {
    Impl* impl = impl_.get();
    std::shared_ptr<RuntimeConnection> connection;
    std::vector<std::string> lanes;
    {
        std::lock_guard lock(impl->state_mutex);
        auto it = impl->connections.find(peer_id);
        if (it == impl->connections.end()) return;
        // Taken out of the table before closing, so a second caller with the same id finds nothing
        // and returns.
        connection = std::move(it->second);
        impl->connections.erase(it);

        // A session on this connection may have a lane with a peer id of its own. Those ids are
        // collected here and closed after the lock is released.
        for (auto& [key, session] : impl->sessions) {
            if (key.first != peer_id || session.lane_peer_id.empty()) continue;
            lanes.push_back(std::move(session.lane_peer_id));
            session.lane_peer_id.clear();
        }
        // The reverse case: `peer_id` is itself a lane. Its session stays, and its lane field is
        // cleared only if it still names this one.
        auto lane = impl->lane_peers.find(peer_id);
        if (lane != impl->lane_peers.end()) {
            auto session = impl->sessions.find(lane->second);
            if (session != impl->sessions.end() && session->second.lane_peer_id == peer_id) {
                session->second.lane_peer_id.clear();
            }
            impl->lane_peers.erase(lane);
        }
        for (const auto& lane_id : lanes) impl->lane_peers.erase(lane_id);
    }
    close_connection(connection);
    // Outside the lock because the nested call takes `state_mutex` itself.
    for (const auto& lane_id : lanes) {
        if (lane_id != peer_id) close_peer(lane_id);
    }
}

}  // namespace tessnet::v2
