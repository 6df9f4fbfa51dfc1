#pragma once

// Bytes that a record writes as one base64 text (standard alphabet, "=" padding), encoded
// straight into the output without an intermediate copy. The buffer is shared, never
// copied: a stored snapshot and the event sent beside it hold the same payload, each
// showing as much of it as its record says. Write-only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantor::record {

class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<std::uint8_t>&& bytes)
        : buffer_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
          size_bytes_(buffer_->size()) {}

    // The first `size_bytes` bytes (all of them when there are fewer), on the same buffer.
    SharedBytes first(std::size_t size_bytes) const {
        SharedBytes view = *this;
        view.size_bytes_ = std::min(size_bytes, size_bytes_);
        return view;
    }

    // The first `size_bytes` bytes in a buffer of their own: a short view kept for long must
    // not keep a large buffer alive.
    SharedBytes copy_of_first(std::size_t size_bytes) const {
        const auto bytes = first(size_bytes).view();
        return SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    // The bytes this value keeps alive: its buffer's, whatever it shows of them.
    std::size_t held_bytes() const noexcept { return buffer_ ? buffer_->size() : 0; }

    std::span<const std::uint8_t> view() const noexcept {
        if (!buffer_) return {};
        return {buffer_->data(), size_bytes_};
    }
    std::size_t size() const noexcept { return size_bytes_; }
    bool empty() const noexcept { return size_bytes_ == 0; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
        const auto x = a.view();
        const auto y = b.view();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> buffer_;
    std::size_t size_bytes_ = 0;
};

}  // namespace vantor::record
