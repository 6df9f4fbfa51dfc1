#include "libtessnet_ffi/runtime/connection.hpp"

#include <utility>

namespace tessnet::v2 {
namespace {

constexpr std::size_t kClass3Index = 2;
constexpr std::size_t kClass4Index = 3;

void finish_thread(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

RuntimeConnection::~RuntimeConnection() {
    mark_closed(*this);
    retire_threads(*this);
}

std::size_t qos_index(QosClass qos) noexcept {
    switch (qos) {
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        default: return 0;
    }
}

bool qos_may_drop(QosClass qos) noexcept { return qos == 3 || qos == 4; }

bool may_drop_congested_frame(QosClass qos, std::uint64_t bytes_written) noexcept {
    return bytes_written == 0 && qos_may_drop(qos);
}

std::uint64_t enqueue_limit(const RuntimeConnection& connection, QosClass qos) noexcept {
    const std::uint64_t full = connection.max_queued_bytes;
    return qos == 1 ? full : full - full / 4;
}

bool drop_oldest(RuntimeConnection& connection, std::size_t queue_index) {
    auto& queue = connection.queues[queue_index];
    if (queue.empty()) return false;
    connection.queued_bytes -= queue.front().bytes.size();
    queue.pop_front();
    return true;
}

bool make_room(RuntimeConnection& connection, std::uint64_t frame_bytes, QosClass qos) {
    const std::uint64_t limit = enqueue_limit(connection, qos);
    while (limit < connection.queued_bytes + frame_bytes) {
        if (!drop_oldest(connection, kClass4Index) && !drop_oldest(connection, kClass3Index)) {
            return false;
        }
    }
    return true;
}

bool take_next_frame(RuntimeConnection& connection, RuntimeConnection::OutboundFrame* frame) {
    std::lock_guard lock(connection.queue_mutex);
    for (auto& queue : connection.queues) {
        if (queue.empty()) continue;
        *frame = std::move(queue.front());
        queue.pop_front();
        connection.queued_bytes -= frame->bytes.size();
        connection.frame_in_flight = true;
        return true;
    }
    return false;
}

void finish_frame(RuntimeConnection& connection) {
    {
        std::lock_guard lock(connection.queue_mutex);
        connection.frame_in_flight = false;
    }
    connection.queue_drained.notify_all();
}

bool wait_drained(RuntimeConnection& connection, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(connection.queue_mutex);
    return connection.queue_drained.wait_until(lock, deadline, [&] {
        return !connection.open.load() || (connection.queued_bytes == 0 && !connection.frame_in_flight);
    });
}

bool runtime_enqueue(const std::shared_ptr<RuntimeConnection>& connection, Bytes bytes,
                     QosClass qos, std::string coalescing_key) {
    if (!connection || bytes.empty() || !connection->open.load()) return false;
    RuntimeConnection& c = *connection;
    std::unique_lock lock(c.queue_mutex);
    if (!c.open.load()) return false;
    const std::uint64_t size = bytes.size();
    if (size > enqueue_limit(c, qos)) return false;

    auto& queue = c.queues[qos_index(qos)];
    if (qos == 2 && !coalescing_key.empty()) {
        for (auto& queued : queue) {
            if (queued.coalescing_key != coalescing_key) continue;
            const std::uint64_t old_size = queued.bytes.size();
            c.queued_bytes -= old_size;
            if (!make_room(c, size, qos)) {
                c.queued_bytes += old_size;
                return false;
            }
            queued.bytes = std::move(bytes);
            c.queued_bytes += size;
            lock.unlock();
            c.queue_ready.notify_one();
            return true;
        }
    }
    if (!make_room(c, size, qos)) return false;
    queue.push_back({std::move(bytes), qos, std::move(coalescing_key)});
    c.queued_bytes += size;
    lock.unlock();
    c.queue_ready.notify_one();
    return true;
}

bool runtime_write(const std::shared_ptr<RuntimeConnection>& connection, const Bytes& bytes) {
    if (bytes.empty()) return false;
    Bytes copy = bytes;
    if (!connection || !connection->open.load()) return false;
    RuntimeConnection& c = *connection;
    std::unique_lock lock(c.queue_mutex);
    const std::uint64_t size = copy.size();
    if (!c.open.load() || c.max_queued_bytes < size || !make_room(c, size, 1)) return false;
    c.queues[0].push_back({std::move(copy), 1, {}});
    c.queued_bytes += size;
    lock.unlock();
    c.queue_ready.notify_one();
    return true;
}

bool mark_closed(RuntimeConnection& connection) {
    bool was_open = false;
    {
        std::lock_guard lock(connection.queue_mutex);
        was_open = connection.open.exchange(false);
    }
    connection.queue_ready.notify_all();
    connection.queue_drained.notify_all();
    return was_open;
}

void close_socket(RuntimeConnection& connection) {
    std::lock_guard lock(connection.socket_mutex);
    if (!connection.socket) return;
    asio::error_code ignored;
    connection.socket->cancel(ignored);
    // Shutting down first wakes a thread that waits on the descriptor at once.
    connection.socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection.socket->close(ignored);
}

void retire_threads(RuntimeConnection& connection) {
    std::thread receive;
    std::thread send;
    {
        std::lock_guard lock(connection.threads_mutex);
        connection.threads_retired = true;
        receive = std::move(connection.receive_thread);
        send = std::move(connection.send_thread);
    }
    finish_thread(receive);
    finish_thread(send);
}

}  // namespace tessnet::v2
