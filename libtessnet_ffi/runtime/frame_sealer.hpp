#pragma once

#include <thread>

namespace tessnet::v2 {

struct RuntimeConnection;

// Computes the trailer hash of a large published frame on a thread of its own, then queues
// the frame. The hash is one pass over every byte and costs a publisher of large frames
// more than copying the payload does; handed over, the publisher copies its next payload
// while the sealer hashes this frame and the send thread writes the one before.
//
// It holds one frame at a time, the connection's `unsealed`, and everything of it is
// guarded by the connection's queue_mutex. A frame published meanwhile is put behind it
// (`behind_unsealed`) and its publisher goes on; the sealer queues its own frame and then
// those, so the order on the wire stays that of the publishes. The thread starts with the
// first frame handed over and is joined with the connection.
class FrameSealer {
public:
    explicit FrameSealer(RuntimeConnection& connection) noexcept : connection_(connection) {}
    ~FrameSealer();
    FrameSealer(const FrameSealer&) = delete;
    FrameSealer& operator=(const FrameSealer&) = delete;

    // With queue_mutex held, before a frame is put in `unsealed`: false when the thread
    // could not be started (the caller then hashes the frame itself).
    bool start_locked() noexcept;

private:
    void run();

    RuntimeConnection& connection_;
    bool stop_ = false;  // guarded by queue_mutex
    std::thread thread_;
};

}  // namespace tessnet::v2
