#include "libtessnet_ffi/runtime/connection.hpp"

#include <optional>
#include <utility>

#include "libtessnet_ffi/runtime/send_loop.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::size_t kClass3Index = 2;
constexpr std::size_t kClass4Index = 3;
// Enough for the frames a busy publisher has queued to come back to it, within the room
// a connection keeps for its receive buffer: one that once carried huge frames does not
// hold on to their memory.
constexpr std::size_t kSpareBuffers = 4;
constexpr std::size_t kSpareBytes = 4 << 20;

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

Bytes take_frame_buffer(RuntimeConnection& connection) {
    std::lock_guard lock(connection.queue_mutex);
    if (connection.spare_buffers.empty()) return {};
    Bytes buffer = std::move(connection.spare_buffers.back());
    connection.spare_buffers.pop_back();
    return buffer;
}

void keep_frame_buffer_locked(RuntimeConnection& connection, Bytes&& buffer) {
    if (connection.spare_buffers.size() >= kSpareBuffers) return;
    std::size_t kept = buffer.capacity();
    for (const Bytes& spare : connection.spare_buffers) kept += spare.capacity();
    if (kept > kSpareBytes) return;
    // Its bytes stay: the next frame is encoded over them (WireCodec::encode_over).
    connection.spare_buffers.push_back(std::move(buffer));
}

bool has_queued_frame_locked(const RuntimeConnection& connection) noexcept {
    for (const auto& queue : connection.queues) {
        if (!queue.empty()) return true;
    }
    return false;
}

bool drop_oldest(RuntimeConnection& connection, std::size_t queue_index) {
    RuntimeConnection& c = connection;
    auto& queue = c.queues[queue_index];
    if (!queue.empty()) {
        c.queued_bytes -= queue.front().bytes.size();
        queue.pop_front();
        return true;
    }
    return false;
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
    return take_next_frame_locked(connection, frame);
}

bool take_next_frame_locked(RuntimeConnection& connection,
                            RuntimeConnection::OutboundFrame* frame) {
    for (auto& queue : connection.queues) {
        if (queue.empty()) continue;
        *frame = std::move(queue.front());
        queue.pop_front();
        connection.queued_bytes -= frame->bytes.size();
        return true;
    }
    return false;
}

namespace {

// The most of a frame its publisher writes itself. The rest of a larger frame goes to the
// send thread, so that the publisher can encode its next frame (a pass over every byte)
// while this one goes out, instead of doing both one after the other.
constexpr std::uint64_t kDirectWriteBytes = 4 * kWriteChunkBytes;

// Called with queue_mutex held, nothing queued and no writer: writes the frame's start from
// this thread without waiting for room, then queues what the socket did not take, first of
// all, and wakes the send thread for it (or for frames queued meanwhile).
bool write_or_queue(const std::shared_ptr<RuntimeConnection>& connection,
                    std::unique_lock<std::mutex>& lock, RuntimeConnection::OutboundFrame frame) {
    RuntimeConnection& c = *connection;
    c.writing = true;
    lock.unlock();
    const WriteResult result =
        write_socket_without_waiting(connection, frame.bytes, kDirectWriteBytes);
    lock.lock();
    c.writing = false;
    c.queue_drained.notify_all();
    bool accepted = true;
    if (result.status != WriteStatus::written || result.bytes_written < frame.bytes.size()) {
        frame.sent = result.bytes_written;
        const std::uint64_t size = frame.bytes.size();
        const std::size_t index = frame.sent > 0 ? 0 : qos_index(frame.qos);
        if (frame.sent > 0 || make_room(c, size, frame.qos)) {
            c.queues[index].push_front(std::move(frame));
            c.queued_bytes += size;
        } else {
            accepted = false;
        }
    } else {
        keep_frame_buffer_locked(c, std::move(frame.bytes));
    }
    const bool wake = has_queued_frame_locked(c);
    lock.unlock();
    if (wake) c.queue_ready.notify_one();
    return accepted;
}

// Queues the frame at the back of its class and wakes the send thread, unless it is busy
// writing: it looks at the queues again before it waits.
void queue_and_wake(RuntimeConnection& c, std::unique_lock<std::mutex>& lock,
                    RuntimeConnection::OutboundFrame frame) {
    const std::uint64_t size = frame.bytes.size();
    c.queues[qos_index(frame.qos)].push_back(std::move(frame));
    c.queued_bytes += size;
    const bool wake = !c.writing;
    lock.unlock();
    if (wake) c.queue_ready.notify_one();
}

}  // namespace

bool wait_drained(RuntimeConnection& connection, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(connection.queue_mutex);
    return connection.queue_drained.wait_until(lock, deadline, [&] {
        return !connection.open.load() || (connection.queued_bytes == 0 && !connection.writing);
    });
}

namespace {

// A class-2 frame with a coalescing key replaces the queued one with the same key in place. Empty when there is none; else whether the frame was accepted.
// Making room drops only class-3 and class-4 frames: the one replaced stays where it is.
std::optional<bool> replace_coalesced(RuntimeConnection& c,
                                      std::deque<RuntimeConnection::OutboundFrame>& frames,
                                      Bytes& bytes, const std::string& coalescing_key) {
    for (auto& queued : frames) {
        if (queued.coalescing_key != coalescing_key) continue;
        const std::uint64_t old_size = queued.bytes.size();
        const std::uint64_t size = bytes.size();
        c.queued_bytes -= old_size;
        if (!make_room(c, size, 2)) {
            c.queued_bytes += old_size;
            return false;
        }
        queued.bytes = std::move(bytes);
        c.queued_bytes += size;
        return true;
    }
    return std::nullopt;
}

}  // namespace

bool runtime_enqueue(const std::shared_ptr<RuntimeConnection>& connection, Bytes bytes,
                     QosClass qos, std::string coalescing_key) {
    if (!connection || bytes.empty() || !connection->open.load()) return false;
    RuntimeConnection& c = *connection;
    std::unique_lock lock(c.queue_mutex);
    if (!c.open.load()) return false;
    const std::uint64_t size = bytes.size();
    if (size > enqueue_limit(c, qos)) return false;

    if (qos == 2 && !coalescing_key.empty()) {
        const auto replaced = replace_coalesced(c, c.queues[qos_index(qos)], bytes, coalescing_key);
        if (replaced) return *replaced;
    }
    if (c.queued_bytes == 0 && !c.writing) {
        return write_or_queue(connection, lock, {std::move(bytes), qos, std::move(coalescing_key)});
    }
    if (!make_room(c, size, qos)) return false;
    queue_and_wake(c, lock, {std::move(bytes), qos, std::move(coalescing_key)});
    return true;
}

bool runtime_write(const std::shared_ptr<RuntimeConnection>& connection, Bytes bytes) {
    if (bytes.empty()) return false;
    Bytes copy = std::move(bytes);
    if (!connection || !connection->open.load()) return false;
    RuntimeConnection& c = *connection;
    std::unique_lock lock(c.queue_mutex);
    if (!c.open.load()) return false;
    const std::uint64_t size = copy.size();
    if (c.max_queued_bytes < size) return false;
    if (c.queued_bytes == 0 && !c.writing) return write_or_queue(connection, lock, {std::move(copy), 1, {}});
    if (!make_room(c, size, 1)) return false;
    queue_and_wake(c, lock, {std::move(copy), 1, {}});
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
    // Shutting down wakes a thread that waits on the descriptor at once.
    connection.socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    if (!connection.receive_waits) connection.socket->close(ignored);
}

void begin_receive_waits(RuntimeConnection& connection) {
    std::lock_guard lock(connection.socket_mutex);
    connection.receive_waits = true;
}

void end_receive_waits(RuntimeConnection& connection) {
    std::lock_guard lock(connection.socket_mutex);
    connection.receive_waits = false;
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
