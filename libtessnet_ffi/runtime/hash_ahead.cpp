/*
 * Hashes a buffer on a helper thread while it is still being filled, so that little is left to do
 * once it is complete. begin names the buffer, ready reports how much of it is filled, and finish
 * hashes the remainder on the calling thread and returns the result. The helper reads the buffer
 * without the lock, so the caller must pause before relocating it and call moved afterwards.
 */
#include "libtessnet_ffi/runtime/hash_ahead.hpp"

#include <algorithm>

#include "libtessnet_ffi/wire/frame_hash.hpp"

namespace tessnet::v2 {
namespace {

// Small enough that a pause waits little for a step under way, large enough that the
// lock is taken rarely.
constexpr std::size_t kStepBytes = 65'536;

}  // namespace

HashAhead::HashAhead() : helper_([this] { work(); }) {}

HashAhead::~HashAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // stop_ was set under the lock, so the helper either sees it before it sleeps or gets this
    // wake-up.
    wake_.notify_one();
    helper_.join();
}

void HashAhead::begin(const std::uint8_t* data, std::size_t length) {
    end();
    std::lock_guard lock(mutex_);
    data_ = data;
    length_ = length;
    ready_ = 0;
    hashed_ = 0;
    hash_ = kFnv1a32Basis;
    running_ = true;
}

void HashAhead::ready(std::size_t ready) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || held_) return;
        // Never goes back and never passes the length: after 100, a report of 80 leaves it at 100.
        ready_ = std::min(std::max(ready_, ready), length_);
        wake = idle_ && hashed_ < ready_;
    }
    if (wake) wake_.notify_one();
}

void HashAhead::hold(std::unique_lock<std::mutex>& lock) {
    // Set before the wait, which lets go of the mutex: otherwise the helper could start another
    // step in between.
    held_ = true;
    stepped_.wait(lock, [this] { return !stepping_; });
}

void HashAhead::pause() {
    std::unique_lock lock(mutex_);
    if (running_) hold(lock);
}

void HashAhead::moved(const std::uint8_t* data) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        // hashed_ and hash_ carry over, so the new buffer must hold the same bytes at the same
        // offsets.
        data_ = data;
        held_ = false;
        wake = idle_ && hashed_ < ready_;
    }
    if (wake) wake_.notify_one();
}

std::uint32_t HashAhead::finish() {
    std::unique_lock lock(mutex_);
    hold(lock);
    // The rest goes quicker here than handed over: nothing waits for the helper to wake.
    const std::uint32_t hash = fnv1a32(data_ + hashed_, length_ - hashed_, hash_);
    running_ = false;
    held_ = false;
    data_ = nullptr;
    return hash;
}

void HashAhead::end() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    hold(lock);
    running_ = false;
    held_ = false;
    data_ = nullptr;
}

void HashAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        wake_.wait(lock, [this] { return stop_ || (running_ && !held_ && hashed_ < ready_); });
        idle_ = false;
        if (stop_) return;
        const std::uint8_t* at = data_ + hashed_;
        // With 100,000 bytes ready, the first step takes 65,536 and the next 34,464.
        const std::size_t n = std::min(ready_ - hashed_, kStepBytes);
        const std::uint32_t from = hash_;
        stepping_ = true;
        lock.unlock();
        const std::uint32_t to = fnv1a32(at, n, from);
        lock.lock();
        stepping_ = false;
        hash_ = to;
        hashed_ += n;
        if (held_) stepped_.notify_one();
    }
}

}  // namespace tessnet::v2
