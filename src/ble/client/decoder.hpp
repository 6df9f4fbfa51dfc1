#pragma once

// Notification values into responses: each frame is read, asks for a chunk acknowledgement
// when its chunk says so, and goes through the session's chunk assembler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/protocol/chunking.hpp"

namespace vantor::ble::client {

struct ChunkAckInfo {
    std::string response_id;
    std::uint64_t response_seq = 0;
    std::uint64_t chunk_index = 0;
    std::uint64_t chunk_total = 0;
    bool operator==(const ChunkAckInfo&) const = default;
};

struct DecodedEvent {
    std::optional<ChunkAckInfo> chunk_ack;
    std::optional<protocol::CommandResponse> response;
    bool acknowledged_chunk = false;
};

class ResponseDecoder {
public:
    protocol::Result<DecodedEvent> decode_event(std::string_view bytes);
    protocol::Result<std::optional<protocol::CommandResponse>> decode(std::string_view bytes);

private:
    protocol::ChunkAssembler assembler_;
};

}  // namespace vantor::ble::client
