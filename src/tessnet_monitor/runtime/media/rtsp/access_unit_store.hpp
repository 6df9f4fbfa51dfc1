#pragma once

// Storage for a stream's access units, reused. A camera's units are much alike in size, so
// the buffer of a unit its consumer is done with holds a later unit instead of going back
// to the allocator: a 4 KB unit cost an allocation and a free, as much as the rest of its
// way from the socket, and a fresh buffer each time was memory the cache had not seen.
//
// The client takes buffers on its own thread; a unit goes back from whichever thread drops
// it (a consumer may hand frames on), and the store lives on until the last unit the client
// handed out is back. That count is kept under the store's lock, which a unit going back
// takes anyway, instead of a reference count of its own on every unit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace tessnet_monitor::runtime::rtsp {

class AccessUnitBytes;

class AccessUnitStore {
  public:
    // What the buffers given back may hold at most (and so what the taker has in hand), so
    // units a consumer kept and then dropped all at once do not stay allocated: enough for
    // the units of several reads.
    static constexpr std::size_t max_spare_buffers = 64;
    static constexpr std::size_t max_spare_bytes = 8u << 20;

    struct Release {
        void operator()(AccessUnitStore* store) const noexcept { store->release(); }
    };
    // The client's hold on a new store; letting it go frees the store once no unit is out.
    using Owner = std::unique_ptr<AccessUnitStore, Release>;
    static Owner make() { return Owner(new AccessUnitStore); }

    // The rest is for the client's thread, but `give_back`.

    // An empty buffer, with the capacity of a unit it held before when there is one.
    std::vector<std::uint8_t> take();
    // The unit to hand out, owning `bytes` until it comes back.
    AccessUnitBytes hand_out(std::vector<std::uint8_t> bytes) noexcept;

  private:
    friend class AccessUnitBytes;

    AccessUnitStore();
    // From any thread: the buffer is kept unless the spares are full.
    void give_back(std::vector<std::uint8_t> buffer) noexcept;
    void release() noexcept;

    // Held for a few stores at a time, by the client's thread and the one dropping units
    // (most often the same): a spin costs a fraction of a mutex's lock and unlock, which
    // were as much again as everything else the store does per unit.
    class SpinLock {
      public:
        void lock() noexcept {
            while (held_.exchange(true, std::memory_order_acquire)) {
                while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
            }
        }
        void unlock() noexcept { held_.store(false, std::memory_order_release); }

      private:
        std::atomic<bool> held_{false};
    };

    // The client's thread only. Taken from `returned_` in one go.
    std::vector<std::vector<std::uint8_t>> taking_;
    std::uint64_t handed_out_ = 0;

    SpinLock lock_;
    std::vector<std::vector<std::uint8_t>> returned_;
    std::size_t returned_bytes_ = 0;
    std::uint64_t came_back_ = 0;
    bool released_ = false;
    std::uint64_t handed_out_at_release_ = 0;
};

// An access unit's bytes (4-byte length-prefixed NAL units). Owns its buffer, which goes
// back to its store when the unit is dropped.
class AccessUnitBytes {
  public:
    AccessUnitBytes() = default;
    AccessUnitBytes(AccessUnitBytes&& other) noexcept
        : bytes_(std::move(other.bytes_)), store_(std::exchange(other.store_, nullptr)) {}
    AccessUnitBytes& operator=(AccessUnitBytes&& other) noexcept {
        if (this != &other) {
            give_back();
            bytes_ = std::move(other.bytes_);
            store_ = std::exchange(other.store_, nullptr);
        }
        return *this;
    }
    ~AccessUnitBytes() { give_back(); }

    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const std::uint8_t& operator[](std::size_t at) const noexcept { return bytes_[at]; }
    auto begin() const noexcept { return bytes_.begin(); }
    auto end() const noexcept { return bytes_.end(); }
    operator std::span<const std::uint8_t>() const noexcept { return bytes_; }

  private:
    friend class AccessUnitStore;
    AccessUnitBytes(std::vector<std::uint8_t> bytes, AccessUnitStore* store) noexcept
        : bytes_(std::move(bytes)), store_(store) {}

    void give_back() noexcept {
        if (store_) std::exchange(store_, nullptr)->give_back(std::move(bytes_));
    }

    std::vector<std::uint8_t> bytes_;
    AccessUnitStore* store_ = nullptr;
};

inline AccessUnitBytes AccessUnitStore::hand_out(std::vector<std::uint8_t> bytes) noexcept {
    ++handed_out_;
    return AccessUnitBytes(std::move(bytes), this);
}

}  // namespace tessnet_monitor::runtime::rtsp
