#pragma once

// Storage for a stream's access units, reused. A camera's units are much alike in size, so
// the buffer of a unit its consumer is done with holds a later unit instead of going back
// to the allocator: a 4 KB unit cost an allocation and a free, as much as the rest of its
// way from the socket, and a fresh buffer each time was memory the cache had not seen.
//
// The client takes buffers on its own thread; a unit goes back from whichever thread drops
// it (a consumer may hand frames on), and the store lives on for units that outlive the
// client.

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tessnet_monitor::runtime::rtsp {

class AccessUnitStore {
  public:
    // What the buffers given back may hold at most (and so what the taker has in hand), so
    // units a consumer kept and then dropped all at once do not stay allocated: enough for
    // the units of several reads.
    static constexpr std::size_t max_spare_buffers = 64;
    static constexpr std::size_t max_spare_bytes = 8u << 20;

    AccessUnitStore();

    // An empty buffer, with the capacity of a unit it held before when there is one. Only
    // the client's thread takes.
    std::vector<std::uint8_t> take();
    // From any thread; dropped when the spares are full.
    void give_back(std::vector<std::uint8_t> buffer) noexcept;

  private:
    // Taken from `returned_` in one go, so most takes need no lock.
    std::vector<std::vector<std::uint8_t>> taking_;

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

    SpinLock lock_;
    std::vector<std::vector<std::uint8_t>> returned_;
    std::size_t returned_bytes_ = 0;
};

// An access unit's bytes (4-byte length-prefixed NAL units). Owns its buffer, which goes
// back to its store when the unit is dropped.
class AccessUnitBytes {
  public:
    AccessUnitBytes() = default;
    AccessUnitBytes(std::vector<std::uint8_t> bytes, std::shared_ptr<AccessUnitStore> store) noexcept
        : bytes_(std::move(bytes)), store_(std::move(store)) {}
    AccessUnitBytes(AccessUnitBytes&&) noexcept = default;
    AccessUnitBytes& operator=(AccessUnitBytes&& other) noexcept {
        if (this != &other) {
            give_back();
            bytes_ = std::move(other.bytes_);
            store_ = std::move(other.store_);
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
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    operator std::span<const std::uint8_t>() const noexcept { return bytes_; }

    // The bytes as a buffer of the caller's, no longer the store's.
    std::vector<std::uint8_t> release() && noexcept {
        store_.reset();
        return std::move(bytes_);
    }

  private:
    void give_back() noexcept {
        if (store_) store_->give_back(std::move(bytes_));
        store_.reset();
    }

    std::vector<std::uint8_t> bytes_;
    std::shared_ptr<AccessUnitStore> store_;
};

}  // namespace tessnet_monitor::runtime::rtsp
