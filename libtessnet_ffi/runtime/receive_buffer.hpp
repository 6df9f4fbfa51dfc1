#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "libtessnet_ffi/wire/frame_hash.hpp"
#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// Received bytes not yet cut into frames. Consuming moves an offset; the bytes in front
// are released only once they outweigh what is left, so cutting many small frames out of
// one large read stays linear. The storage keeps its length between reads: room handed
// to a read is not cleared first, only grown when it is short.
//
// A large frame at the front can be hashed as its bytes arrive (`hash_front`): each read's
// bytes are hashed right after they land, while they are still in this core's cache, so
// the frame is checked without another pass over the whole of it from memory.
class ReceiveBuffer {
public:
    const std::uint8_t* data() const noexcept { return bytes_.data() + begin_; }
    std::size_t size() const noexcept { return end_ - begin_; }
    bool empty() const noexcept { return size() == 0; }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(prepare(count), bytes, count);
        commit(count);
        hash_arrived();
    }

    // Room for `count` more bytes right after the held ones, for a read to fill; commit
    // then keeps the `used` bytes the read brought.
    std::uint8_t* prepare(std::size_t count) {
        const bool compacts = begin_ > 0 && begin_ >= end_ / 2;
        const bool grows = bytes_.size() < end_ + count;
        // The front hash counts from the front, which moves with the bytes.
        if (compacts) compact();
        if (grows) bytes_.resize(end_ + count);
        return bytes_.data() + end_;
    }

    // Keeps the bytes a read brought; hashes nothing (see hash_arrived).
    void commit(std::size_t used) {
        end_ += used < bytes_.size() - end_ ? used : bytes_.size() - end_;
        if (empty()) clear();
    }

    // Hashes what arrived of a front frame being hashed as it comes (see hash_front): the
    // reader's own step after each commit, out of any lock.
    void hash_arrived() noexcept {
        if (hashing_front_) hash_front_arrived();
    }

    // How much of the front frame is hashed so far.
    std::size_t front_hashed() const noexcept { return hashing_front_ ? front_hashed_ : 0; }

    void consume(std::size_t count) {
        if (count > 0) hashing_front_ = false;
        begin_ += count < size() ? count : size();
        if (begin_ == end_) clear();
    }

    // Hashes the front `length` bytes (a frame's header and payload) from now on as they
    // arrive, starting with those already here; a run for the same length goes on. The room
    // grows only as reads need it, as for any frame, so that a header alone makes nothing
    // big; once the storage has held such a frame it stays, and the next frames move
    // nothing.
    void hash_front(std::size_t length) {
        if (hashing_front_ && front_length_ == length) return;
        hashing_front_ = true;
        front_length_ = length;
        front_hashed_ = 0;
        front_hash_ = kFnv1a32Basis;
        hash_front_arrived();
    }

    // The hash of the front `length` bytes when they were hashed as they came (all of them
    // must be here); the run ends.
    std::optional<std::uint32_t> take_front_hash(std::size_t length) {
        if (!hashing_front_ || front_length_ != length || size() < length) return std::nullopt;
        hash_front_arrived();  // what the last commit brought, should no one have hashed it
        hashing_front_ = false;
        return front_hash_;
    }

    bool hashing_front() const noexcept { return hashing_front_; }

    void clear() {
        hashing_front_ = false;
        begin_ = 0;
        end_ = 0;
        // A connection that once carried a huge frame should not keep its memory for ever.
        if (bytes_.size() > kKeptCapacityBytes) Bytes().swap(bytes_);
    }

    // Set by the first impossible header of a run and cleared by the next whole frame, so
    // that a run of resynchronisation, however long, is reported once.
    bool resynchronising = false;

    // The unconsumed bytes as one vector, for the rare whole-buffer rewrites; the buffer
    // takes the vector's length back as its own when `rewrite` returns.
    template <typename Rewrite>
    auto rewrite(Rewrite&& rewrite_bytes) {
        hashing_front_ = false;
        compact();
        bytes_.resize(end_);
        struct Adopt {
            ReceiveBuffer& self;
            ~Adopt() {
                self.begin_ = 0;
                self.end_ = self.bytes_.size();
            }
        } adopt{*this};
        return rewrite_bytes(bytes_);
    }

private:
    // Enough for a 1 MiB message and its header: such traffic reuses one buffer.
    static constexpr std::size_t kKeptCapacityBytes = 4 << 20;

    void hash_front_arrived() noexcept {
        const std::size_t until = size() < front_length_ ? size() : front_length_;
        if (until <= front_hashed_) return;
        front_hash_ = fnv1a32(data() + front_hashed_, until - front_hashed_, front_hash_);
        front_hashed_ = until;
    }

    void compact() {
        if (begin_ == 0) return;
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }

    Bytes bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool hashing_front_ = false;
    std::size_t front_length_ = 0;
    std::size_t front_hashed_ = 0;
    std::uint32_t front_hash_ = kFnv1a32Basis;
};

}  // namespace tessnet::v2
