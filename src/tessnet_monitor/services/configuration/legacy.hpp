#pragma once

// The resource-only legacy layout of the describe, get and patch replies, rewritten into
// the current layout so that one decoder serves both. The legacy layout lacks a
// snapshot's user-overridden paths and a schema's default value and advanced flag, and
// knows no unset value; the rewrite copies every byte it reads and inserts the missing
// fields as empty or absent.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace tessnet_monitor::services::configuration::legacy {

using Bytes = std::vector<std::uint8_t>;

// Walks the legacy payload from its start; every read copies what it read to the output.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> input) : input_(input) {}

    bool take(std::size_t n);
    bool byte(std::uint8_t& out);     // one byte, its value read out
    bool text();                       // u16 length, then that many UTF-8 bytes
    bool count(std::uint16_t& n);      // u16, at most 256
    bool value();                      // tags 1 to 6 with their data
    bool snapshot();                   // five texts, the values, then an empty path list
    void insert(std::initializer_list<std::uint8_t> bytes);
    bool at_end() const noexcept { return position_ == input_.size(); }
    Bytes finish() && { return std::move(output_); }

private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
    Bytes output_;
};

// The payload in the current layout, or none: for the get (6), patch (8) and describe (4)
// replies only, and only when the whole legacy payload was read.
std::optional<Bytes> upgrade(std::uint8_t operation, std::span<const std::uint8_t> payload);

}  // namespace tessnet_monitor::services::configuration::legacy
