#include "tessnet_monitor/runtime/media/rtsp/access_unit_store.hpp"

namespace tessnet_monitor::runtime::rtsp {

AccessUnitStore::AccessUnitStore() {
    // Both lists at their full length once, so a unit given back never allocates under the lock.
    taking_.reserve(max_spare_buffers);
    returned_.reserve(max_spare_buffers);
}

std::vector<std::uint8_t> AccessUnitStore::take() {
    if (taking_.empty()) {
        std::lock_guard hold(lock_);
        taking_.swap(returned_);
        returned_bytes_ = 0;
    }
    if (taking_.empty()) return {};
    // The one given back last: the likeliest to be in the cache still.
    std::vector<std::uint8_t> buffer = std::move(taking_.back());
    taking_.pop_back();
    return buffer;
}

void AccessUnitStore::give_back(std::vector<std::uint8_t> buffer) noexcept {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    std::lock_guard hold(lock_);
    if (returned_.size() >= max_spare_buffers || returned_bytes_ + buffer.capacity() > max_spare_bytes) return;
    returned_bytes_ += buffer.capacity();
    returned_.push_back(std::move(buffer));
}

}  // namespace tessnet_monitor::runtime::rtsp
