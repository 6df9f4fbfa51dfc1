#pragma once

#include <cstddef>
#include <cstdint>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// Received bytes not yet cut into frames. Consuming moves an offset; the bytes in front
// are released only once they outweigh what is left, so cutting many small frames out of
// one large read stays linear.
class ReceiveBuffer {
public:
    const std::uint8_t* data() const noexcept { return bytes_.data() + begin_; }
    std::size_t size() const noexcept { return bytes_.size() - begin_; }
    bool empty() const noexcept { return size() == 0; }

    void append(const std::uint8_t* bytes, std::size_t count) {
        if (begin_ > 0 && begin_ >= bytes_.size() / 2) compact();
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }

    void consume(std::size_t count) noexcept {
        begin_ += count < size() ? count : size();
        if (begin_ == bytes_.size()) clear();
    }

    void clear() noexcept {
        bytes_.clear();
        begin_ = 0;
        // A connection that once carried a huge frame should not keep its memory for ever.
        if (bytes_.capacity() > kKeptCapacityBytes) Bytes().swap(bytes_);
    }

    // Set by the first impossible header of a run and cleared by the next whole frame, so
    // that a run of resynchronisation, however long, is reported once.
    bool resynchronising = false;

    // The unconsumed bytes as one vector, for the rare whole-buffer rewrites.
    Bytes& linear() {
        compact();
        return bytes_;
    }

private:
    static constexpr std::size_t kKeptCapacityBytes = 1 << 20;

    void compact() {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }

    Bytes bytes_;
    std::size_t begin_ = 0;
};

}  // namespace tessnet::v2
