#pragma once

// What an RTSP server sends on the one TCP connection: responses (status line, headers,
// body) and "$"-framed interleaved packets, taken from a receive buffer one at a time. The
// sizes a server can make us hold are bounded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessnet_monitor::runtime::rtsp {

struct MessageLimits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 256 * 1024;
};

// The longest reason phrase kept: it reaches error texts, so a server cannot fill them.
inline constexpr std::size_t max_reason_bytes = 64;

struct RtspResponse {
    int status = 0;
    std::string reason;  // at most `max_reason_bytes`, cut on a UTF-8 boundary
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    bool is_request = false;  // a request from the server: `method` and `uri` name it
    std::string method;
    std::string uri;

    // The first header of that name, ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headers_named(std::string_view name) const;
};

// The payload points into the reader's buffer: valid until the next `feed` or `prepare`,
// so a packet is looked at where it arrived instead of copied out of it.
struct InterleavedFrame {
    std::uint8_t channel = 0;
    std::span<const std::uint8_t> payload;
};

struct NeedMore {};

struct ParseError {
    std::string text;
};

using ParsedItem = std::variant<NeedMore, RtspResponse, InterleavedFrame, ParseError>;

class MessageReader {
  public:
    explicit MessageReader(MessageLimits limits = {}) : limits_(limits) {}

    // Room for at least `size` more bytes, for a read straight into the buffer; `commit`
    // then takes what the read brought. Moves the unread bytes to the front first, so the
    // buffer holds at most an unfinished item and one read.
    std::span<std::uint8_t> prepare(std::size_t size);
    void commit(std::size_t size) noexcept { end_ += size; }

    // Appends received bytes.
    void feed(const std::uint8_t* data, std::size_t size);

    // The next complete item, or `NeedMore`. After a `ParseError` the connection is unusable.
    ParsedItem next();

    // The next item when it is a whole interleaved packet; none when it is anything else or
    // not all here yet (`next` then tells). The streaming path: a packet at a time without
    // the variant, which holds a whole response.
    std::optional<InterleavedFrame> next_frame() noexcept {
        const std::uint8_t* data = buffer_.data() + start_;
        const std::size_t size = end_ - start_;
        if (size < 4 || data[0] != '$') return std::nullopt;
        const std::size_t length = (std::size_t{data[2]} << 8) | data[3];
        if (size < 4 + length) return std::nullopt;
        consume(4 + length);
        return InterleavedFrame{data[1], std::span<const std::uint8_t>(data + 4, length)};
    }

    std::size_t buffered() const noexcept { return end_ - start_; }

  private:
    void consume(std::size_t count) noexcept {
        // Nothing moves here: frames handed out still point into the buffer.
        start_ += count;
        if (start_ == end_) start_ = end_ = 0;
    }

    MessageLimits limits_;
    std::vector<std::uint8_t> buffer_;  // storage; bytes [start_, end_) are unread
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

std::string_view trim(std::string_view text) noexcept;

}  // namespace tessnet_monitor::runtime::rtsp
