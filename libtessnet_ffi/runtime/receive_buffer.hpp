#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "libtessnet_ffi/runtime/hash_ahead.hpp"
#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// Received bytes not yet cut into frames. Consuming moves an offset; the bytes in front
// are released only once they outweigh what is left, so cutting many small frames out of
// one large read stays linear. The storage keeps its length between reads: room handed
// to a read is not cleared first, only grown when it is short.
//
// A large frame at the front can be hashed while the rest of it arrives (`hash_front`, a
// HashAhead of the buffer's own): until the frame is consumed, any step that moves its
// bytes (growing or compacting the storage) first takes the helper out of them.
class ReceiveBuffer {
public:
    const std::uint8_t* data() const noexcept { return bytes_.data() + begin_; }
    std::size_t size() const noexcept { return end_ - begin_; }
    bool empty() const noexcept { return size() == 0; }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(prepare(count), bytes, count);
        commit(count);
    }

    // Room for `count` more bytes right after the held ones, for a read to fill; commit
    // then keeps the `used` bytes the read brought.
    std::uint8_t* prepare(std::size_t count) {
        const bool compacts = begin_ > 0 && begin_ >= end_ / 2;
        const bool grows = bytes_.size() < end_ + count;
        if (compacts || grows) {
            if (hashing_ahead()) ahead_->pause();
            if (compacts) compact();
            if (grows) bytes_.resize(end_ + count);
            if (hashing_ahead()) ahead_->moved(data());
        }
        return bytes_.data() + end_;
    }

    void commit(std::size_t used) {
        end_ += used < bytes_.size() - end_ ? used : bytes_.size() - end_;
        if (empty()) clear();
        if (hashing_ahead()) ahead_->ready(size());
    }

    void consume(std::size_t count) {
        if (count > 0 && hashing_ahead()) ahead_->end();
        begin_ += count < size() ? count : size();
        if (begin_ == end_) clear();
    }

    // Hashes the front `length` bytes (a frame's header and payload) on the helper as they
    // arrive. The room grows only as reads need it, as for any frame, so that a header alone
    // makes nothing big; once the storage has held such a frame it stays, and the next
    // frames move nothing.
    void hash_front(std::size_t length) {
        if (hashing_ahead() && ahead_->length() == length) return;
        if (!ahead_) ahead_ = std::make_unique<HashAhead>();
        ahead_->begin(data(), length);
        ahead_->ready(size());
    }

    // The hash of the front `length` bytes when they were hashed ahead (all of them must
    // be here); the run ends.
    std::optional<std::uint32_t> take_front_hash(std::size_t length) {
        if (!hashing_ahead() || ahead_->length() != length || size() < length) return std::nullopt;
        return ahead_->finish();
    }

    bool hashing_ahead() const noexcept { return ahead_ && ahead_->running(); }

    void clear() {
        if (hashing_ahead()) ahead_->end();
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
        if (hashing_ahead()) ahead_->end();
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

    void compact() {
        if (begin_ == 0) return;
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }

    Bytes bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Last, so that it is gone (its helper joined) before the bytes it reads.
    std::unique_ptr<HashAhead> ahead_;
};

}  // namespace tessnet::v2
