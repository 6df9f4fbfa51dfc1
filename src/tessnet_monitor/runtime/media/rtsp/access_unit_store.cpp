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
    buffer.clear();
    bool last = false;
    {
        std::lock_guard hold(lock_);
        ++came_back_;
        if (buffer.capacity() != 0 && returned_.size() < max_spare_buffers &&
            returned_bytes_ + buffer.capacity() <= max_spare_bytes) {
            returned_bytes_ += buffer.capacity();
            returned_.push_back(std::move(buffer));
        }
        last = released_ && came_back_ == handed_out_at_release_;
    }
    if (last) delete this;
}

void AccessUnitStore::release() noexcept {
    bool last = false;
    {
        std::lock_guard hold(lock_);
        released_ = true;
        handed_out_at_release_ = handed_out_;
        last = came_back_ == handed_out_at_release_;
    }
    if (last) delete this;
}

}  // namespace tessnet_monitor::runtime::rtsp
