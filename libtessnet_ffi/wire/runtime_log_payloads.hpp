#pragma once

// Listing the runtime logs of an endpoint and reading one of them in successive reads that
// carry a cursor. The runtime carries these as opaque payloads.

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

struct LogSummary {
    std::string runtime_id;    // a uid
    std::string feature_name;  // a uid
    std::string title;
    std::string state;  // worded by the endpoint
    std::uint64_t started_at_ns = 0;
    std::uint64_t finished_at_ns = 0;
    bool has_exit_code = false;
    std::int32_t exit_code = 0;  // carried even when has_exit_code is false
    TextMap attributes;
    std::string message;

    friend bool operator==(const LogSummary&, const LogSummary&) = default;
};

struct LogListResponse {
    bool success = false;
    std::string message;
    std::vector<LogSummary> logs;

    friend bool operator==(const LogListResponse&, const LogListResponse&) = default;
};

struct LogReadRequest {
    std::string runtime_id;
    std::uint64_t cursor = 0;
    std::uint32_t max_bytes = 0;  // 0 is refused by the decoder

    friend bool operator==(const LogReadRequest&, const LogReadRequest&) = default;
};

struct LogReadResponse {
    bool success = false;
    std::string message;
    std::string runtime_id;  // a uid, in failure replies too
    std::string content;
    std::uint64_t next_cursor = 0;
    bool truncated = false;
    bool eof = false;

    friend bool operator==(const LogReadResponse&, const LogReadResponse&) = default;
};

// Uids, a max_bytes of 0 and inconsistent flags are written as held; only lengths and
// counts past their widths make an encoder return empty.
Bytes encode(const LogListResponse& response);
Bytes encode(const LogReadRequest& request);
Bytes encode(const LogReadResponse& response);
bool decode(ByteSpan payload, LogListResponse* out);
bool decode(ByteSpan payload, LogReadRequest* out);
bool decode(ByteSpan payload, LogReadResponse* out);

}  // namespace tessnet::v2
