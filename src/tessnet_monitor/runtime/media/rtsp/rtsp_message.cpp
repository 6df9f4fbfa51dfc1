/*
 * Splits the byte stream of one RTSP connection into complete items. Bytes come in through `feed`,
 * or through `prepare` and `commit`, and `next` takes one item at a time from the front of the
 * unread range. Nothing is consumed until an item is whole, so after `NeedMore` the following call
 * parses the same message again from its first byte. A `ParseError` consumes nothing either.
 */
#include "tessnet_monitor/runtime/media/rtsp/rtsp_message.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "text/ascii.hpp"

namespace tessnet_monitor::runtime::rtsp {

// The result is a view into the caller's text, so it lives only as long as that text. A carriage
// return is stripped at the back only, which lets lines split on a bare newline lose their line
// ending.
std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::optional<std::string> RtspResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (vantor::text::ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Keeps repeated headers as separate values in the order they arrived, the form `pick_challenge`
// takes.
std::vector<std::string> RtspResponse::headers_named(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (vantor::text::ascii_iequals(key, name)) values.push_back(value);
    }
    return values;
}

std::span<std::uint8_t> MessageReader::prepare(std::size_t size) {
    // Moves bytes only when the tail is too short. With 100 bytes of storage, unread range [60,
    // 90) and 20 wanted, the 30 unread bytes go to the front and 70 become free, so no growth is
    // needed. `memmove` is required because the two ranges can overlap.
    if (buffer_.size() - end_ < size && start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() - end_ < size) buffer_.resize(end_ + size);
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void MessageReader::feed(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::memcpy(prepare(size).data(), data, size);
    commit(size);
}

ParsedItem MessageReader::next() {
    const std::uint8_t* data = buffer_.data() + start_;
    const std::size_t size = end_ - start_;
    if (size == 0) return NeedMore{};
    if (data[0] == '$') {
        if (auto frame = next_frame()) return *frame;
        return NeedMore{};
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t header_end = text.find("\r\n\r\n");
    if (header_end == std::string_view::npos) {
        // Bounds a header whose blank line never comes; without this the buffer would grow for as
        // long as the server sends.
        if (size > limits_.max_header_bytes) return ParseError{"RTSP response header too large"};
        return NeedMore{};
    }
    // One read can bring an oversized header together with its blank line, which passes the check
    // above. The 4 counts the blank line's own bytes.
    if (header_end + 4 > limits_.max_header_bytes) return ParseError{"RTSP response header too large"};

    RtspResponse response;
    std::string_view head = text.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    if (status_line.starts_with("RTSP/1.0 ")) {
        const std::string_view rest = status_line.substr(9);
        int status = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
        // Exactly three characters must parse: "200 OK" gives 200, while "20 OK" stops after two
        // and fails on `end`. This also proves that `rest` has the three bytes `substr(3)` skips
        // below.
        if (ec != std::errc{} || end != rest.data() + 3 || status < 100 || status > 999) {
            return ParseError{"malformed RTSP status line"};
        }
        response.status = status;
        std::string_view reason = trim(rest.substr(3));
        if (reason.size() > max_reason_bytes) {
            reason = reason.substr(0, max_reason_bytes);
            // Not inside a UTF-8 sequence: drop its continuation bytes and its lead byte.
            while (!reason.empty() && (static_cast<unsigned char>(reason.back()) & 0xC0) == 0x80) reason.remove_suffix(1);
            // A character that ends exactly at the limit goes too: one in bytes 63 and 64 leaves
            // 62 bytes.
            if (!reason.empty() && static_cast<unsigned char>(reason.back()) >= 0xC0) reason.remove_suffix(1);
        }
        response.reason = std::string(reason);
    } else if (status_line.ends_with(" RTSP/1.0")) {
        // "<method> <uri> RTSP/1.0"
        response.is_request = true;
        const std::size_t space = status_line.find(' ');
        // Index of the space before "RTSP/1.0". For "OPTIONS * RTSP/1.0" `space` is 7 and `last`
        // is 9, leaving "*" as the URI; without a URI both are the same space and the line is
        // rejected.
        const std::size_t last = status_line.size() - 9;
        if (space == 0 || space >= last) return ParseError{"malformed RTSP request line"};
        response.method = std::string(status_line.substr(0, space));
        response.uri = std::string(trim(status_line.substr(space + 1, last - space - 1)));
    } else {
        return ParseError{"malformed RTSP status line"};
    }
    while (!head.empty()) {
        line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        // Only the first colon splits, so a value such as a URL keeps its own colons.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return ParseError{"malformed RTSP header"};
        response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    std::size_t body_bytes = 0;
    if (auto length = response.header("Content-Length")) {
        const std::string_view digits = trim(*length);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), body_bytes);
        // Rejects an empty value, a sign, trailing characters and a number too big for the type.
        if (ec != std::errc{} || end != digits.data() + digits.size()) return ParseError{"malformed RTSP Content-Length"};
        if (body_bytes > limits_.max_body_bytes) return ParseError{"RTSP response body too large"};
    }
    // Cannot wrap around, since the blank line was found inside `size`. The size limit was checked
    // first, so an oversized body is refused before waiting for it.
    if (size - header_end - 4 < body_bytes) return NeedMore{};
    response.body.assign(text.substr(header_end + 4, body_bytes));
    consume(header_end + 4 + body_bytes);
    return response;
}

}  // namespace tessnet_monitor::runtime::rtsp
