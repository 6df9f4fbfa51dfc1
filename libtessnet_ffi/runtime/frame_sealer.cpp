/*
 * Hashes one handed-over frame at a time on a thread of its own, then moves it and the frames
 * waiting behind it to their class queues. The connection's queue_mutex guards the hand-over and
 * is released only for the hash.
 */
#include "libtessnet_ffi/runtime/frame_sealer.hpp"

#include <mutex>
#include <system_error>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2 {

FrameSealer::~FrameSealer() {
    {
        std::lock_guard lock(connection_.queue_mutex);
        // Set under the mutex, so that run() cannot check it, miss the notification and then sleep
        // for good.
        stop_ = true;
    }
    connection_.seal_ready.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool FrameSealer::start_locked() noexcept {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FrameSealer::run() {
    RuntimeConnection& c = connection_;
    std::unique_lock lock(c.queue_mutex);
    for (;;) {
        c.seal_ready.wait(lock, [&] { return stop_ || c.unsealed.has_value(); });
        if (stop_) return;
        // Nobody else touches the frame's bytes while it is in `unsealed`.
        Bytes& bytes = c.unsealed->bytes;
        // Publishers can take the lock during the hash and put their frames behind this one.
        lock.unlock();
        WireCodec::seal(bytes.data(), bytes.size());
        lock.lock();
        RuntimeConnection::OutboundFrame frame = std::move(*c.unsealed);
        const bool dropped = c.unsealed_dropped;
        c.unsealed.reset();
        c.unsealed_dropped = false;
        // Its bytes, and those of the frames behind it, were counted when they came.
        bool wake = false;
        if (c.open.load()) {
            if (!dropped) c.queues[qos_index(frame.qos)].push_back(std::move(frame));
            for (auto& behind : c.behind_unsealed) {
                c.queues[qos_index(behind.qos)].push_back(std::move(behind));
            }
            // The send thread needs waking only if it is not writing already.
            wake = !c.writing && has_queued_frame_locked(c);
        } else {
            // On a closed connection nothing is queued, so the bytes come off the count. A frame
            // marked dropped must already be off it.
            if (!dropped) c.queued_bytes -= frame.bytes.size();
            for (const auto& behind : c.behind_unsealed) c.queued_bytes -= behind.bytes.size();
        }
        c.behind_unsealed.clear();
        c.sealed.notify_all();
        c.queue_drained.notify_all();
        if (wake) c.queue_ready.notify_one();
    }
}

}  // namespace tessnet::v2
