#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

inline constexpr std::size_t kReadChunkBytes = 8'192;

// Where cut frames and receive errors go.
// A frame is handed on as a view into the receive buffer, valid only during the call.
struct ReceiveSink {
    std::function<void(const FrameView&)> frame;
    std::function<void(std::uint16_t code, std::string_view text)> error;
};

// Drops whole class-3 and class-4 frames and garbage from the front until the buffer
// holds at most `limit` bytes. False when a class-1 or class-2 frame stands in the way.
bool recover_receive_overflow(Bytes* buffer, std::uint64_t limit);

// Takes in the bytes of one read: first the whole frames at the front, then, should the
// buffer still be over the cap, the overflow recovery, then the resynchronising frame
// loop. False when the connection must end.
bool absorb_received_bytes(ReceiveBuffer& buffer, std::uint64_t cap, const ReceiveSink& sink);
// The same with a cap asked afresh for every frame, so that frames behind a hand-shake that
// passes in the same read get the larger cap.
using ReceiveCap = std::function<std::uint64_t()>;
bool absorb_received_bytes(ReceiveBuffer& buffer, const ReceiveCap& cap, const ReceiveSink& sink);

// The receive thread of a connection.
void runtime_receive_loop(Runtime::Impl* impl, std::shared_ptr<RuntimeConnection> connection);

// The end of every connection: `open` cleared, socket closed, the peer's state dropped and
// the link reported down.
void end_receiving(Runtime::Impl* impl, const std::shared_ptr<RuntimeConnection>& connection);

}  // namespace tessnet::v2
