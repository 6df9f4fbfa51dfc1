#include "libtessnet_ffi/runtime/frame_sealer.hpp"

#include <mutex>
#include <system_error>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/wire/wire_codec.hpp"

namespace tessnet::v2 {

FrameSealer::~FrameSealer() {
    {
        std::lock_guard lock(connection_.queue_mutex);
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
        lock.unlock();
        WireCodec::seal(bytes.data(), bytes.size());
        lock.lock();
        RuntimeConnection::OutboundFrame frame = std::move(*c.unsealed);
        c.unsealed.reset();
        bool wake = false;
        if (c.open.load()) {
            const std::uint64_t size = frame.bytes.size();
            c.queues[qos_index(frame.qos)].push_back(std::move(frame));
            c.queued_bytes += size;
            wake = !c.writing;
        }
        c.sealed.notify_all();
        c.queue_drained.notify_all();
        if (wake) c.queue_ready.notify_one();
    }
}

}  // namespace tessnet::v2
