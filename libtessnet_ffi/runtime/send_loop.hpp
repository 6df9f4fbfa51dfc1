#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kWriteChunkBytes = 16'384;
// Consecutive would-block results one frame may meet, each followed by a pause of at
// most 1 ms; the next one ends the write as stalled.
inline constexpr std::uint32_t kWouldBlockBudget = 1'000;

enum class WriteStatus : std::uint8_t { written = 0, stalled = 1, failed = 2 };

struct WriteResult {
    WriteStatus status = WriteStatus::written;
    std::uint64_t bytes_written = 0;
    std::string reason;
};

// One non-blocking send of at most `size` bytes: the count sent, and the error if any.
using WriteSome = std::function<std::size_t(const std::uint8_t* data, std::size_t size,
                                            std::error_code& ec)>;
using KeepGoing = std::function<bool()>;
// The pause after a would-block result: returns once the socket can take bytes again, or
// after 1 ms at the latest.
using AwaitWritable = std::function<void()>;

// Writes one whole frame in chunks of at most kWriteChunkBytes; independent of sockets.
WriteResult write_frame_chunks(ByteSpan frame, const WriteSome& write_some,
                               const KeepGoing& keep_going, std::uint32_t would_block_budget,
                               const AwaitWritable& await_writable);

// write_frame_chunks bound to the connection's socket, each send under socket_mutex,
// from byte `sent` of the frame on; the result counts the bytes sent before as written.
WriteResult write_socket(const std::shared_ptr<RuntimeConnection>& connection,
                         const Bytes& frame, std::uint64_t sent = 0);

// As much of the frame's first `limit` bytes as the socket takes at once, without waiting
// for room: written (all of them), or stalled with the count the socket took.
WriteResult write_socket_without_waiting(const std::shared_ptr<RuntimeConnection>& connection,
                                         const Bytes& frame, std::uint64_t limit);

// The text of the error event a failed write raises.
std::string write_failure_text(std::string_view channel_label, const Bytes& frame,
                               const WriteResult& result, std::uint64_t queued_bytes,
                               QosClass qos);

// The send thread: takes frames in priority order and writes them until the connection
// closes or a write fails (which reports the failure and closes the connection).
void runtime_send_loop(Runtime::Impl* impl, std::shared_ptr<RuntimeConnection> connection);

}  // namespace tessnet::v2
