/*
 * Converts runtime log messages between structs and payload bytes. Each encoder writes its fields
 * in a fixed order, and the matching decoder reads them back in that order, checking uids as it
 * goes. A decoder fills a local object and moves it into the caller's only after the last check,
 * so a refused payload leaves `*out` as it was.
 */
#include "libtessnet_ffi/wire/runtime_log_payloads.hpp"

#include "libtessnet_ffi/wire/identifiers.hpp"

namespace tessnet::v2 {
namespace {

// The shortest summary: two one-byte uids, two empty texts, both stamps, the flag, the
// exit code, no attributes and an empty message. A count the payload cannot hold is
// refused before anything is reserved for it.
constexpr std::size_t kMinSummaryBytes = 3 + 3 + 2 + 2 + 8 + 8 + 1 + 4 + 2 + 2;

// The chain both fixes the field order and stops at the first bad field, leaving `s` half filled;
// the caller then drops the whole list.
bool read_summary(PayloadReader& r, LogSummary& s) {
    return r.text(s.runtime_id) && valid_uid(s.runtime_id) && r.text(s.feature_name) &&
           valid_uid(s.feature_name) && r.text(s.title) && r.text(s.state) &&
           r.u64(s.started_at_ns) && r.u64(s.finished_at_ns) && r.flag(s.has_exit_code) &&
           r.i32(s.exit_code) && r.text_map(s.attributes) && r.text(s.message);
}

}  // namespace

Bytes encode(const LogListResponse& response) {
    PayloadWriter w;
    w.flag(response.success).text(response.message);
    w.list(response.logs, [](PayloadWriter& out, const LogSummary& s) {
        out.text(s.runtime_id).text(s.feature_name).text(s.title).text(s.state);
        out.u64(s.started_at_ns).u64(s.finished_at_ns).flag(s.has_exit_code).i32(s.exit_code);
        out.text_map(s.attributes).text(s.message);
    });
    return std::move(w).finish();
}

Bytes encode(const LogReadRequest& request) {
    // 14 is the two-byte text length, the eight-byte cursor and the four-byte limit; with "r1" the
    // payload takes 16 bytes.
    PayloadWriter w(14 + request.runtime_id.size());
    w.text(request.runtime_id).u64(request.cursor).u32(request.max_bytes);
    return std::move(w).finish();
}

Bytes encode(const LogReadResponse& response) {
    // 17 is three flags, three two-byte lengths and the eight-byte cursor.
    PayloadWriter w(17 + response.message.size() + response.runtime_id.size() +
                    response.content.size());
    w.flag(response.success).text(response.message).text(response.runtime_id);
    w.text(response.content).u64(response.next_cursor).flag(response.truncated);
    w.flag(response.eof);
    return std::move(w).finish();
}

bool decode(ByteSpan payload, LogListResponse* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    LogListResponse response;
    std::size_t count = 0;
    if (!r.flag(response.success) || !r.text(response.message) || !r.count(count)) return false;
    // A summary takes at least 35 bytes, so with 34 left a count of 1 is already refused (34 / 35
    // is 0).
    if (count > r.remaining() / kMinSummaryBytes) return false;
    response.logs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!read_summary(r, response.logs.emplace_back())) return false;
    }
    // Bytes after the last summary make the payload invalid.
    if (!r.at_end()) return false;
    *out = std::move(response);
    return true;
}

bool decode(ByteSpan payload, LogReadRequest* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    LogReadRequest request;
    // Any cursor value is accepted; only the uid and the limit are range-checked.
    if (!r.text(request.runtime_id) || !valid_uid(request.runtime_id) || !r.u64(request.cursor) ||
        !r.u32(request.max_bytes) || request.max_bytes == 0 || !r.at_end()) {
        return false;
    }
    *out = std::move(request);
    return true;
}

bool decode(ByteSpan payload, LogReadResponse* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    LogReadResponse response;
    // The uid is checked whatever `success` says, so a failure reply must name its runtime too.
    if (!r.flag(response.success) || !r.text(response.message) || !r.text(response.runtime_id) ||
        !valid_uid(response.runtime_id) || !r.text(response.content) ||
        !r.u64(response.next_cursor) || !r.flag(response.truncated) || !r.flag(response.eof) ||
        !r.at_end()) {
        return false;
    }
    *out = std::move(response);
    return true;
}

}  // namespace tessnet::v2
