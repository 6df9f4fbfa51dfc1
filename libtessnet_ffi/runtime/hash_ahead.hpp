#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessnet::v2 {

// Hashes a large frame's header and payload on a thread of its own while the receive
// thread is still reading the rest of it. The trailer hash is one pass over every byte and
// costs the receive thread more than the reads do; done behind the reads, a frame is ready
// about when its last bytes are, instead of a whole pass later.
//
// One run at a time over `length` bytes at `data`: the owner says how many of them are in
// place (`ready`), the helper hashes what is ready in steps, and `finish` hashes what is
// left on the calling thread and ends the run. Bytes of a run never change; before the
// owner moves them it calls `pause`, which returns once the helper is out of them, and
// then `moved`. Every call but the destructor comes from the owner's thread.
class HashAhead {
public:
    HashAhead();
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    void begin(const std::uint8_t* data, std::size_t length);
    void ready(std::size_t ready);
    void pause();
    void moved(const std::uint8_t* data);
    // The hash of the run's `length` bytes, all of which must be ready.
    std::uint32_t finish();
    // Drops the run; returns once the helper is out of its bytes.
    void end();

    bool running() const noexcept { return running_; }
    std::size_t length() const noexcept { return length_; }

private:
    void work();
    // With the lock held: waits until no step is under way and keeps the helper from
    // starting another.
    void hold(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable stepped_;
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t ready_ = 0;
    std::size_t hashed_ = 0;
    std::uint32_t hash_ = 0;
    bool running_ = false;
    bool held_ = false;     // the owner is moving or finishing the bytes
    bool stepping_ = false; // the helper is hashing outside the lock
    bool idle_ = false;     // the helper waits for bytes: only then is it woken
    bool stop_ = false;
    std::thread helper_;
};

}  // namespace tessnet::v2
