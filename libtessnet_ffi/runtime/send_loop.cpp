/*
 * Writes a connection's queued frames to its TCP socket, one at a time. The loop takes a frame
 * under queue_mutex, marks the connection as writing and writes with that lock released; the entry
 * points for a direct write go through the same chunked writer. A full send buffer is retried
 * after short pauses until a budget is spent. A stalled frame may then be dropped, while other
 * failures are reported as an error event and close the connection.
 */
#include "libtessnet_ffi/runtime/send_loop.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "libtessnet_ffi/runtime/events.hpp"

namespace tessnet::v2 {
namespace {

constexpr int kWritablePauseMs = 1;

bool would_block(const std::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Waits at most one pause for room in the socket's send buffer; a closed socket makes it
// sleep the pause instead, so the would-block budget keeps its meaning.
void await_socket_writable(RuntimeConnection& connection) {
    int fd = -1;
    {
        // The lock covers only the look-up of the descriptor, so the poll below does not keep
        // other threads from the socket for the length of the pause.
        std::lock_guard lock(connection.socket_mutex);
        if (connection.socket && connection.socket->is_open() && connection.open.load()) {
            fd = connection.socket->native_handle();
        }
    }
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWritablePauseMs));
        return;
    }
    pollfd entry{fd, POLLOUT, 0};
    // Only an interrupted poll is repeated. A timeout or another error just ends the wait, and the
    // next write attempt shows whether there is room.
    while (::poll(&entry, 1, kWritablePauseMs) < 0 && errno == EINTR) {
    }
}

// Reads the little-endian session id from bytes 20 to 27 of a finished frame, for the failure
// text. A frame shorter than 28 bytes gives 0.
std::uint64_t frame_session_id(const Bytes& frame) {
    constexpr std::size_t kSessionIdAt = 20;
    if (frame.size() < kSessionIdAt + 8) return 0;
    return load_le<std::uint64_t>(frame.data() + kSessionIdAt);
}

// queue_mutex and state_mutex are taken one after the other, never together, and both are free
// again before runtime_emit, because a subscriber may call back into the runtime and need them.
void report_write_failure(Runtime::Impl* impl, const std::shared_ptr<RuntimeConnection>& connection,
                          const RuntimeConnection::OutboundFrame& frame, const WriteResult& result) {
    std::uint64_t queued = 0;
    {
        std::lock_guard lock(connection->queue_mutex);
        queued = connection->queued_bytes;
    }
    bool lossy = false;
    {
        std::lock_guard lock(impl->state_mutex);
        lossy = impl->lane_peers.count(connection->peer.id) != 0;
    }
    RuntimeEvent event;
    event.kind = RuntimeEventKind::error;
    event.peer = connection->peer;
    event.error_code = to_u16(ErrorCode::internal);
    event.error_text =
        write_failure_text(lossy ? "lossy" : "control", frame.bytes, result, queued, frame.qos);
    runtime_emit(impl, event);
    mark_closed(*connection);
    close_socket(*connection);
}

}  // namespace

// Knows no socket: the callbacks write, tell whether to go on and wait for room. bytes_written
// counts what was accepted even when the result is a failure, so a caller can tell a frame that
// never started from one cut off in the middle.
WriteResult write_frame_chunks(ByteSpan frame, const WriteSome& write_some,
                               const KeepGoing& keep_going, std::uint32_t would_block_budget,
                               const AwaitWritable& await_writable) {
    if (frame.empty() || !keep_going()) return {WriteStatus::failed, 0, "socket unavailable"};
    std::uint64_t sent = 0;
    std::uint32_t stalls = 0;
    while (sent < frame.size()) {
        if (!keep_going()) break;
        const std::size_t chunk = std::min<std::size_t>(frame.size() - sent, kWriteChunkBytes);
        std::error_code ec;
        const std::size_t n = write_some(frame.data() + sent, chunk, ec);
        if (would_block(ec)) {
            // The budget limits would-block results in a row, and progress starts the count
            // afresh. With a budget of 3 the fourth in a row returns stalled; with 0 the first one
            // does, before any wait.
            stalls = n > 0 ? 1 : stalls + 1;
            if (stalls > would_block_budget) return {WriteStatus::stalled, sent + n, ec.message()};
            await_writable();
            sent += n;
            continue;
        }
        if (ec) return {WriteStatus::failed, sent + n, ec.message()};
        // Without this, a writer that accepts nothing and reports no error would keep the loop
        // spinning forever.
        if (n == 0) return {WriteStatus::failed, sent, "zero-byte write"};
        stalls = 0;
        sent += n;
    }
    if (sent == frame.size()) return {WriteStatus::written, sent, {}};
    return {WriteStatus::failed, sent, "socket stopped during write"};
}

namespace {

// Bytes [sent, until) of the frame.
WriteResult write_socket_from(const std::shared_ptr<RuntimeConnection>& connection,
                              const Bytes& frame, std::uint64_t sent, std::uint64_t until,
                              std::uint32_t budget) {
    // A limit beyond the frame is cut to its size. A start at or past the limit counts as a
    // failure, not as an empty success.
    until = std::min<std::uint64_t>(until, frame.size());
    if (!connection || !connection->open.load() || !connection->socket || sent >= until) {
        return {WriteStatus::failed, sent, "socket unavailable"};
    }
    RuntimeConnection& c = *connection;
    // The end of the whole frame, not of this part: a write that stops at an earlier `until` keeps
    // MSG_MORE on its last chunk, since the rest of the frame has yet to follow.
    const std::uint8_t* const frame_end = frame.data() + frame.size();
    const WriteSome write_some = [&c, frame_end](const std::uint8_t* data, std::size_t size,
                                                 std::error_code& ec) -> std::size_t {
        // Taken anew for each chunk, so the connection may close between two of them. The state is
        // therefore checked again here, and operation_aborted, which is no would-block, ends the
        // write as failed.
        std::lock_guard lock(c.socket_mutex);
        if (!c.socket || !c.open.load()) {
            ec = asio::error::operation_aborted;
            return 0;
        }
        // Every chunk but a frame's last says more follows: the kernel then sends full
        // segments instead of one per chunk, and the last chunk still goes out at once
        // (TCP_NODELAY). asio adds MSG_NOSIGNAL: a peer that went away raises no SIGPIPE.
        const int flags = data + size < frame_end ? MSG_MORE : 0;
        return c.socket->send(asio::buffer(data, size), flags, ec);
    };
    const KeepGoing keep_going = [&c] { return c.open.load(); };
    const AwaitWritable await_writable = [&c] { await_socket_writable(c); };
    const ByteSpan rest(frame.data() + sent, until - sent);
    WriteResult result = write_frame_chunks(rest, write_some, keep_going, budget, await_writable);
    // The chunk writer counted from `sent`; the result counts from the start of the frame. With
    // 1000 bytes sent before and 500 now, it becomes 1500.
    result.bytes_written += sent;
    return result;
}

}  // namespace

WriteResult write_socket(const std::shared_ptr<RuntimeConnection>& connection,
                         const Bytes& frame, std::uint64_t sent) {
    return write_socket_from(connection, frame, sent, frame.size(), kWouldBlockBudget);
}

// A budget of 0 makes the first would-block return as stalled without a pause, with bytes_written
// telling where to resume. Here `written` means that everything up to the limit went out, which
// may be less than the frame.
WriteResult write_socket_without_waiting(const std::shared_ptr<RuntimeConnection>& connection,
                                         const Bytes& frame, std::uint64_t limit) {
    return write_socket_from(connection, frame, 0, limit, 0);
}

std::string write_failure_text(std::string_view channel_label, const Bytes& frame,
                               const WriteResult& result, std::uint64_t queued_bytes,
                               QosClass qos) {
    std::string text = "socket write failed: channel=";
    text.append(channel_label);
    text += " session_id=" + std::to_string(frame_session_id(frame));
    text += " bytes_written=" + std::to_string(result.bytes_written);
    text += " frame_bytes=" + std::to_string(frame.size());
    text += " queued_bytes=" + std::to_string(queued_bytes);
    text += " qos=" + std::to_string(static_cast<unsigned>(qos));
    text += " reason=" + result.reason;
    return text;
}

namespace {

void send_until_the_end(Runtime::Impl* impl, const std::shared_ptr<RuntimeConnection>& connection) {
    RuntimeConnection& c = *connection;
    while (c.open.load()) {
        RuntimeConnection::OutboundFrame frame;
        {
            // A publisher writing its own frame owns the socket until it is done.
            std::unique_lock lock(c.queue_mutex);
            c.queue_ready.wait(lock, [&] {
                // A close must satisfy the wait too, or the thread would sleep on after its
                // connection ended.
                return !c.open.load() || (!c.writing && has_queued_frame_locked(c));
            });
            if (!c.open.load() || !take_next_frame_locked(c, &frame)) continue;
            // Set under the lock the wait reads it with, so no second writer can mix its bytes
            // into this frame while the write runs unlocked.
            c.writing = true;
        }
        const WriteResult result = write_socket(connection, frame.bytes, frame.sent);
        const bool written = result.status == WriteStatus::written;
        {
            std::lock_guard lock(c.queue_mutex);
            c.writing = false;
            // Only a written frame gives up its buffer: after a failure report_write_failure still
            // reads the bytes.
            if (written) keep_frame_buffer_locked(c, std::move(frame.bytes));
        }
        c.queue_drained.notify_all();
        if (written) continue;
        // bytes_written includes what went out before this thread took the frame, so a frame
        // already begun elsewhere is not judged as untouched. A dropped frame raises no event, and
        // the loop goes on with the next.
        if (result.status == WriteStatus::stalled &&
            may_drop_congested_frame(frame.qos, result.bytes_written)) {
            continue;
        }
        report_write_failure(impl, connection, frame, result);
        return;
    }
}

}  // namespace

// Returns once the connection closes, a write fails for good or an exception arrives. The catch
// matters because an exception that leaves a thread's function ends the whole process.
void runtime_send_loop(Runtime::Impl* impl, std::shared_ptr<RuntimeConnection> connection) {
    try {
        send_until_the_end(impl, connection);
    } catch (const std::exception&) {
        // No memory for this connection's writing: it ends (its receive thread reports
        // it), and nothing else does.
        mark_closed(*connection);
        close_socket(*connection);
    }
}

}  // namespace tessnet::v2
