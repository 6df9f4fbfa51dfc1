/*
 * Writes the log read request and decodes the list and read replies, field by field in wire order.
 * Decoding stops at the first field that fails, and a reply is returned only when it was read
 * completely with no bytes left over.
 */
#include "tessnet_monitor/services/logs_codec.hpp"

#include "tessnet/v2/configuration_codec_io.hpp"

namespace tessnet_monitor::services::logs_codec {

namespace {

// The configuration payloads' reader: the same primitives and the same checks.
using Reader = tessnet::configuration_codec_io::Reader;

// Builds the value unsigned, lowest byte first, and converts at the end: FE FF FF FF becomes
// 0xFFFFFFFE, which is -2.
bool i32(Reader& r, std::int32_t& out) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t b = 0;
        if (!r.u8(b)) return false;
        v |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

bool summary(Reader& r, LogSummary& s) {
    bool has_exit_code = false;
    std::int32_t exit_code = 0;
    std::vector<std::pair<std::string, std::string>> pairs;
    // The && chain fixes the read order. The four exit code bytes are present even when the flag
    // is 0, so they are read regardless and kept only if it is set.
    const bool read = r.text(s.runtime_id) && r.text(s.feature_name) && r.text(s.title) && r.text(s.state) &&
                      r.u64(s.started_at_ns) && r.u64(s.finished_at_ns) && r.boolean(has_exit_code) &&
                      i32(r, exit_code) &&
                      r.list(pairs, [](Reader& rr, auto& p) { return rr.text(p.first) && rr.text(p.second); }) &&
                      r.text(s.message);
    if (read && has_exit_code) s.exit_code = exit_code;
    return read;
}

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

boost::system::result<Bytes, std::string> encode_read(const std::string& runtime_id, std::uint64_t cursor,
                                                      std::uint32_t max_bytes) {
    // The length field has 16 bits; without this check a 65,536-byte id would be written with
    // length 0.
    if (runtime_id.size() > 0xFFFF) return std::string("runtime log id is too long");
    Bytes out;
    put_u16(out, static_cast<std::uint16_t>(runtime_id.size()));
    out.insert(out.end(), runtime_id.begin(), runtime_id.end());
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(cursor >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(max_bytes >> (8 * i)));
    return out;
}

std::optional<LogListResponse> decode_list(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    LogListResponse m;
    if (!r.boolean(m.accepted) || !r.text(m.message) || !r.list(m.logs, summary) || !r.at_end()) return std::nullopt;
    return m;
}

std::optional<LogReadResponse> decode_read(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    LogReadResponse m;
    // A failure midway discards the partly filled message.
    if (!r.boolean(m.accepted) || !r.text(m.message) || !r.text(m.runtime_id) || !r.text(m.content) ||
        !r.u64(m.next_cursor) || !r.boolean(m.truncated) || !r.boolean(m.eof) || !r.at_end()) {
        return std::nullopt;
    }
    return m;
}

}  // namespace tessnet_monitor::services::logs_codec
