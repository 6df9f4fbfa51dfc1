#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "libtessnet_ffi/runtime/close_on_exec.hpp"
#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/hand_shake.hpp"
#include "libtessnet_ffi/runtime/peers.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {
namespace {

void sweep_closed_connections(Runtime::Impl* impl) {
    std::vector<std::shared_ptr<RuntimeConnection>> closed;
    {
        std::lock_guard lock(impl->state_mutex);
        for (auto it = impl->connections.begin(); it != impl->connections.end();) {
            if (it->second->open.load()) {
                ++it;
                continue;
            }
            closed.push_back(std::move(it->second));
            it = impl->connections.erase(it);
        }
    }
    for (const auto& connection : closed) close_connection(connection);
}

void adopt_accepted(Runtime::Impl* impl, std::shared_ptr<asio::ip::tcp::socket> socket) {
    std::error_code ec;
    const auto remote = socket->remote_endpoint(ec);
    if (ec) return;  // dropping the socket closes it
    const std::string address = remote.address().to_string();
    std::shared_ptr<RuntimeConnection> evicted;
    {
        // Only this thread takes slots, so one that is free now is still free below: a
        // socket over a cap costs no connection record at all. With every slot taken, the
        // address holding most gives up its idlest, so that one peer cannot lock the
        // listener against all others.
        std::lock_guard lock(impl->state_mutex);
        if (!hand_shake_slot_free_locked(impl, address)) {
            evicted = make_hand_shake_room_locked(impl, address);
            if (!evicted) return;
        }
    }
    if (evicted) {
        // Its receive thread reports the end; the sweep reaps it.
        mark_closed(*evicted);
        close_socket(*evicted);
        evicted.reset();
    }

    auto connection = std::make_shared<RuntimeConnection>();
    connection->peer = {runtime_peer_id(address, remote.port()), address, remote.port()};
    connection->io_context = impl->io_context;
    connection->socket = std::move(socket);
    connection->open.store(true);
    connection->active_at_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
    connection->max_queued_bytes = impl->config.max_receive_bytes;
    // Replies follow requests one at a time: Nagle would hold a frame's last segment back
    // until the peer's delayed acknowledgement, tens of milliseconds per frame.
    connection->socket->set_option(asio::ip::tcp::no_delay(true), ec);
    connection->socket->non_blocking(true, ec);

    std::shared_ptr<RuntimeConnection> displaced;
    {
        std::lock_guard lock(impl->state_mutex);
        // Over a cap of connections still in their hand-shake: closed at once, with no
        // event and no thread, so that a crowd of idle sockets costs next to nothing.
        if (!claim_hand_shake_slot_locked(impl, *connection)) {
            connection->open.store(false);
            return;
        }
        auto& slot = impl->connections[connection->peer.id];
        displaced = std::move(slot);
        slot = connection;
    }
    close_connection(displaced);

    try {
        RuntimeEvent event;
        event.kind = RuntimeEventKind::peer_link;
        event.peer = connection->peer;
        event.link_up = true;
        runtime_emit(impl, event);
    } catch (const std::exception&) {
        // The connection is in the table: its threads still start and report its end.
    }
    start_connection_threads(impl, connection);
}

// One pass of the accept loop: a sweep, then one accept and what follows from it.
void accept_once(Runtime::Impl* impl) {
    const WakeSignal& wake = impl->accept_wake;
    // Without a wake signal the loop cannot hear of an end, so it looks every pass.
    if (impl->sweep_due.exchange(false) || wake.fd() < 0) sweep_closed_connections(impl);
    const int poll_ms = effective_poll_ms(impl->config.accept_poll_ms);
    auto socket = std::make_shared<asio::ip::tcp::socket>(*impl->io_context);
    std::error_code ec;
    accept_close_on_exec(*impl->acceptor, *socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        // The listener or news, whichever comes first: an idle runtime does not wake.
        pollfd entries[2] = {{impl->acceptor->native_handle(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        ::poll(entries, wake.fd() >= 0 ? 2 : 1, wake.fd() >= 0 ? -1 : poll_ms);
        wake.drain();
        return;
    }
    if (ec) {
        if (!impl->running_flag.load()) return;
        // Out of descriptors and the like: the pending connection stays pending, so
        // retrying at once would only spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        return;
    }
    adopt_accepted(impl, std::move(socket));
}

void accept_loop(Runtime::Impl* impl) {
    while (impl->running_flag.load()) {
        try {
            accept_once(impl);
        } catch (const std::exception&) {
            // No memory for the sweep, a socket object or one more connection: what was
            // being taken is dropped (and closed), the listener goes on. A sweep that
            // failed is tried again on the next pass.
            impl->sweep_due.store(true);
        }
    }
}

std::uint16_t fail_listen(Runtime::Impl* impl) {
    impl->acceptor.reset();
    return to_u16(ErrorCode::internal);
}

}  // namespace

std::int64_t runtime_now_ms() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(ns / 1'000'000);
}

std::chrono::steady_clock::time_point runtime_steady_now() {
    return std::chrono::steady_clock::now();
}

Runtime::Impl::~Impl() { connection_threads.wait_idle(); }

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() { stop(); }

bool Runtime::running() const { return impl_->running_flag.load(); }

std::uint16_t Runtime::listening_port() const { return impl_->bound_port.load(); }

std::uint16_t Runtime::start(const RuntimeConfig& config) {
    Impl* impl = impl_.get();
    if (impl->running_flag.load()) return to_u16(ErrorCode::ok);
    if (!acceptable_config(config)) return to_u16(ErrorCode::invalid_argument);
    impl->config = config;
    {
        std::lock_guard lock(impl->state_mutex);
        impl->entity_uids.clear();
        for (const auto& entity : impl->config.entities) impl->entity_uids.push_back(entity.uid);
    }

    impl->acceptor = std::make_unique<asio::ip::tcp::acceptor>(*impl->io_context);
    auto& acceptor = *impl->acceptor;
    std::error_code ec;
    open_close_on_exec(acceptor, asio::ip::tcp::v4(), ec);
    if (ec) return fail_listen(impl);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind({asio::ip::address_v4::any(), impl->config.listen_port}, ec);
    if (ec) return fail_listen(impl);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail_listen(impl);
    acceptor.non_blocking(true, ec);
    if (ec) return fail_listen(impl);
    const auto local = acceptor.local_endpoint(ec);
    if (ec) return fail_listen(impl);
    impl->bound_port.store(local.port());

    impl->running_flag.store(true);
    try {
        impl->accept_thread = std::thread(accept_loop, impl);
    } catch (const std::system_error&) {
        impl->running_flag.store(false);
        impl->bound_port.store(0);
        return fail_listen(impl);
    }
    return to_u16(ErrorCode::ok);
}

void Runtime::stop() {
    Impl* impl = impl_.get();
    if (!impl->running_flag.load()) return;
    // What callers queued before stop (a station's lease releases, say) still leaves, for a
    // bounded time, while the receive threads still run (they end once the running flag
    // drops): a peer that reads nothing cannot hold stop up.
    {
        std::vector<std::shared_ptr<RuntimeConnection>> draining;
        {
            std::lock_guard lock(impl->state_mutex);
            for (const auto& [id, connection] : impl->connections) draining.push_back(connection);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(impl->config.stop_drain_ms);
        for (const auto& connection : draining) wait_drained(*connection, deadline);
    }
    if (!impl->running_flag.exchange(false)) return;
    {
        // Taken once so that a lane binding testing the flag cannot miss the wake-up.
        std::lock_guard lock(impl->state_mutex);
    }
    impl->lane_bound.notify_all();
    // The accept thread leaves at once; only then is its acceptor closed.
    impl->accept_wake.signal();
    if (impl->accept_thread.joinable()) impl->accept_thread.join();
    if (impl->acceptor) {
        std::error_code ignored;
        impl->acceptor->cancel(ignored);
        impl->acceptor->close(ignored);
    }

    std::vector<std::shared_ptr<RuntimeConnection>> open_connections;
    {
        std::lock_guard lock(impl->state_mutex);
        open_connections.reserve(impl->connections.size());
        for (auto& [id, connection] : impl->connections) {
            open_connections.push_back(std::move(connection));
        }
        impl->connections.clear();
        impl->sessions.clear();
        impl->leases.clear();
    }
    for (const auto& connection : open_connections) close_connection(connection);
    impl->acceptor.reset();
    impl->bound_port.store(0);
}

}  // namespace tessnet::v2
