#pragma once

// Responses longer than 360 encoded bytes travel as chunks: small responses whose "data"
// carries one fragment of the whole response's JSON text. The device splits
// (`chunk_response`); the desktop joins (`ChunkAssembler`). An older form, whose fragment
// travels in "text", is still accepted when joining.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ble/protocol/command_response.hpp"

namespace vantor::ble::protocol {

inline constexpr std::size_t kChunkLimitBytes = 360;
// The most chunks one response may announce: far above what a response of this protocol
// needs, low enough that a hostile "total" reserves little.
inline constexpr std::uint64_t kMaxChunkTotal = 4096;
// Sessions that never complete are not kept without bound: a new one drops the oldest.
inline constexpr std::size_t kMaxOpenChunkSessions = 8;

struct ResponseJsonChunkMeta {
    std::string mode;
    std::uint64_t index = 0;  // 1-based
    std::uint64_t total = 0;
    std::string payload;
    bool ack_required = false;
    bool operator==(const ResponseJsonChunkMeta&) const = default;
};

constexpr auto describe(record::type_tag<ResponseJsonChunkMeta>) {
    using R = ResponseJsonChunkMeta;
    using record::field;
    return record::record<R>("ResponseJsonChunkMeta", field("mode", &R::mode), field("index", &R::index),
                             field("total", &R::total), field("payload", &R::payload),
                             field("ack_required", &R::ack_required).or_default(false));
}

// The older form: the fragment is the chunk's "text".
struct ChunkMeta {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    bool operator==(const ChunkMeta&) const = default;
};

constexpr auto describe(record::type_tag<ChunkMeta>) {
    using R = ChunkMeta;
    return record::record<R>("ChunkMeta", record::field("index", &R::index), record::field("total", &R::total));
}

// The response itself, or its chunks in index order.
std::vector<CommandResponse> chunk_response(const CommandResponse& whole);

// Whether the chunk of `fragment` with index and total 999 encodes to at most 360 bytes.
bool chunk_fits_limit(const CommandResponse& whole, std::string_view fragment);

CommandResponse build_response_json_chunk(const CommandResponse& whole, std::string_view fragment,
                                          std::uint64_t index, std::uint64_t total);

class ChunkAssembler {
public:
    // A complete response (the response itself when it is no chunk, or the joined one),
    // nothing yet, or the fault. A fault leaves the other sessions as they were.
    Result<std::optional<CommandResponse>> add_chunk(CommandResponse response);

    std::size_t open_sessions() const noexcept { return sessions_.size(); }

private:
    struct SessionState {
        std::vector<std::string> parts;
        std::string code;
        std::string v = default_version();
        bool ok = true;
        std::optional<record::JsonObject> data;
        std::uint64_t total = 0;
        std::uint64_t received = 0;  // slots holding a fragment
    };

    SessionState* find(std::string_view id);
    SessionState& open(const std::string& id, std::uint64_t total);
    void close(std::string_view id);
    static void store(SessionState& session, std::uint64_t index, std::uint64_t chunk_total, std::string fragment);
    static std::string joined(const SessionState& session);

    // Oldest first; at most kMaxOpenChunkSessions.
    std::vector<std::pair<std::string, SessionState>> sessions_;
};

}  // namespace vantor::ble::protocol

VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::ResponseJsonChunkMeta);
VANTOR_RECORD_EXTERN_WRITERS(vantor::ble::protocol::ResponseJsonChunkMeta);
VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::ChunkMeta);
