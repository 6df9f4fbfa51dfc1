#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/receive_buffer.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

inline constexpr std::uint64_t kDefaultMaxQueuedBytes = 16'777'216;

// One TCP connection (accepted, outbound or lossy lane), held by shared pointer: the
// connection table holds one reference and each of its two threads its own.
//
// Locks: socket_mutex serialises every use of the socket, queue_mutex guards the queues;
// neither is ever taken while the other, or the runtime's state mutex, is held.
struct RuntimeConnection {
    struct OutboundFrame {
        Bytes bytes;
        QosClass qos = 1;
        std::string coalescing_key;
        // Bytes of it already on the wire: a publisher began it and the socket did not
        // take it whole; such a frame stands first in the class-1 queue.
        std::uint64_t sent = 0;
    };

    RuntimeConnection() = default;
    ~RuntimeConnection();
    RuntimeConnection(const RuntimeConnection&) = delete;
    RuntimeConnection& operator=(const RuntimeConnection&) = delete;

    Peer peer;
    std::atomic<bool> open{false};
    std::thread receive_thread;
    std::thread send_thread;
    // The context the socket belongs to (its runtime's, shared; never run). Declared
    // before the socket, so that it outlives it.
    std::shared_ptr<asio::io_context> io_context;
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::mutex socket_mutex;
    std::mutex queue_mutex;
    std::condition_variable queue_ready;
    std::array<std::deque<OutboundFrame>, 4> queues;
    std::uint64_t queued_bytes = 0;
    std::condition_variable queue_drained;  // notified when a write ends or the connection closes
    std::uint64_t max_queued_bytes = kDefaultMaxQueuedBytes;
    // True while one thread writes a frame: the send thread, or a publisher that found
    // nothing queued and wrote its frame itself. Guarded by queue_mutex.
    bool writing = false;
    // Buffers of frames already written, handed to the next frames' encoding: a stream of
    // large frames then writes into memory that is mapped and cached, instead of faulting
    // in fresh pages for every frame. Guarded by queue_mutex.
    std::vector<Bytes> spare_buffers;
    ReceiveBuffer receive_buffer;
    // Set once the connection carries an active session or is bound as a lossy lane: from
    // then on frames up to max_receive_bytes are taken and no hand-shake deadline applies.
    std::atomic<bool> session_passed{false};
    // An accepted connection still in its hand-shake counts against the runtime's caps
    // until it passes or ends. Guarded by the runtime's state_mutex.
    bool holds_hand_shake_slot = false;
    // An accepted connection that passed counts against the caps of passed connections
    // until it ends. Guarded by the runtime's state_mutex.
    bool counts_as_passed = false;
    // When bytes last came (steady clock, in ns since its epoch), or when it was accepted:
    // a full listener closes the idlest connection still in its hand-shake first.
    std::atomic<std::int64_t> active_at_ns{0};
    // True while the receive thread may wait on the socket's descriptor: until it ends,
    // close_socket only shuts the socket down (which wakes that wait at once) and leaves
    // the descriptor for the receive thread to close, so that its number cannot be given
    // to another socket while the thread still waits on it. Guarded by socket_mutex.
    bool receive_waits = false;

    // The thread handles are written by the creator and taken by whoever closes the
    // connection, possibly at the same time; once retired, no thread is started any more.
    std::mutex threads_mutex;
    bool threads_retired = false;
};

std::size_t qos_index(QosClass qos) noexcept;
bool qos_may_drop(QosClass qos) noexcept;
bool may_drop_congested_frame(QosClass qos, std::uint64_t bytes_written) noexcept;
std::uint64_t enqueue_limit(const RuntimeConnection& connection, QosClass qos) noexcept;

// A buffer to encode a frame to this connection over: a written frame's buffer, bytes and
// all, when one is spare, else an empty one.
Bytes take_frame_buffer(RuntimeConnection& connection);
// Keeps a written frame's buffer for take_frame_buffer: at most four, of at most 4 MiB in
// all. Needs queue_mutex held by the caller.
void keep_frame_buffer_locked(RuntimeConnection& connection, Bytes&& buffer);

// All three need queue_mutex held by the caller. drop_oldest drops the oldest queued frame
// of the class.
bool has_queued_frame_locked(const RuntimeConnection& connection) noexcept;
bool drop_oldest(RuntimeConnection& connection, std::size_t queue_index);
bool make_room(RuntimeConnection& connection, std::uint64_t frame_bytes, QosClass qos);

// The next frame in strict priority order, class 1 first; false when nothing is queued.
bool take_next_frame(RuntimeConnection& connection, RuntimeConnection::OutboundFrame* frame);
// The same with queue_mutex held by the caller.
bool take_next_frame_locked(RuntimeConnection& connection,
                            RuntimeConnection::OutboundFrame* frame);
// Waits until every queued frame is written (and no thread is writing one), the
// connection closed, or the deadline.
bool wait_drained(RuntimeConnection& connection, std::chrono::steady_clock::time_point deadline);

// Queues a published frame; a class-2 frame replaces a queued one with the same
// non-empty coalescing key in place. False when refused. When nothing is queued and no
// thread is writing, the calling thread writes the frame itself as far as the socket
// takes it without waiting, and queues only the rest: the order on the wire is the same.
bool runtime_enqueue(const std::shared_ptr<RuntimeConnection>& connection, Bytes bytes,
                     QosClass qos, std::string coalescing_key);

// Queues one of the library's own control frames as class 1, as above.
bool runtime_write(const std::shared_ptr<RuntimeConnection>& connection, Bytes bytes);

// Clears `open` under queue_mutex, so that a send thread between its test of the flag and
// its wait cannot miss the wake-up, then wakes it. Returns the flag's old value.
bool mark_closed(RuntimeConnection& connection);

// Cancels and shuts down the socket under socket_mutex, which wakes a receive thread that
// waits on it, and closes it unless that thread may still be waiting (it closes it on its
// way out); every error is ignored.
void close_socket(RuntimeConnection& connection);

// The receive thread's first and last word on the socket: from begin_receive_waits until
// end_receive_waits, close_socket leaves the descriptor open (the thread's own end then
// closes it with close_socket).
void begin_receive_waits(RuntimeConnection& connection);
void end_receive_waits(RuntimeConnection& connection);

// Retires the thread handles and joins both threads, except the calling thread itself,
// which is detached (a thread that closes its own connection cannot wait for itself).
void retire_threads(RuntimeConnection& connection);

}  // namespace tessnet::v2
