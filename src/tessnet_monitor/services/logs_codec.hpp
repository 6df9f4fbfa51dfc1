#pragma once

// The runtime-log payloads the monitor writes (the read request) and reads (the list and
// read replies). Numbers little-endian; a text is a u16 length and UTF-8 bytes; a count a
// u16 of at most 256. A reply must end exactly after its last field; any flag other than
// 0 or 1 makes it invalid.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

namespace tessnet_monitor::services::logs_codec {

using Bytes = std::vector<std::uint8_t>;

struct LogSummary {
    std::string runtime_id;
    std::string feature_name;
    std::string title;
    std::string state;
    std::uint64_t started_at_ns = 0;
    std::uint64_t finished_at_ns = 0;
    std::optional<std::int32_t> exit_code;  // the carried code, when its presence byte is 1
    std::string message;                    // the text pairs before it are read and dropped
};

struct LogListResponse {
    bool accepted = false;
    std::string message;
    std::vector<LogSummary> logs;
};

struct LogReadResponse {
    bool accepted = false;
    std::string message;
    std::string runtime_id;
    std::string content;
    std::uint64_t next_cursor = 0;
    bool truncated = false;
    bool eof = false;
};

// Runtime id, cursor, maximum bytes; an id longer than a text holds is refused.
boost::system::result<Bytes, std::string> encode_read(const std::string& runtime_id, std::uint64_t cursor,
                                                      std::uint32_t max_bytes);
std::optional<LogListResponse> decode_list(std::span<const std::uint8_t> payload);
std::optional<LogReadResponse> decode_read(std::span<const std::uint8_t> payload);

}  // namespace tessnet_monitor::services::logs_codec
