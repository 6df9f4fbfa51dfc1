#pragma once

// What an RTSP server sends on the one TCP connection: responses (status line, headers,
// body) and "$"-framed interleaved packets, taken from a receive buffer one at a time. The
// sizes a server can make us hold are bounded.

#include <cstddef>
#include <cstdint>
#include <optional>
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

struct InterleavedFrame {
    std::uint8_t channel = 0;
    std::vector<std::uint8_t> payload;
};

struct NeedMore {};

struct ParseError {
    std::string text;
};

using ParsedItem = std::variant<NeedMore, RtspResponse, InterleavedFrame, ParseError>;

class MessageReader {
  public:
    explicit MessageReader(MessageLimits limits = {}) : limits_(limits) {}

    // Appends received bytes.
    void feed(const std::uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }

    // The next complete item, or `NeedMore`. After a `ParseError` the connection is unusable.
    ParsedItem next();

    std::size_t buffered() const noexcept { return buffer_.size() - start_; }

  private:
    void consume(std::size_t count);

    MessageLimits limits_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

bool iequals(std::string_view a, std::string_view b) noexcept;
std::string_view trim(std::string_view text) noexcept;

}  // namespace tessnet_monitor::runtime::rtsp
