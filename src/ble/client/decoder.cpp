/*
 * Takes a notification from bytes to an optional response: the frame is parsed, checked for a
 * chunk that wants acknowledging, then given to the assembler, whose state lasts between calls.
 */
#include "ble/client/decoder.hpp"

#include "ble/protocol/json_numbers.hpp"

namespace vantor::ble::client {
namespace {

using Json = nlohmann::ordered_json;

// Missing, unreadable and zero values all give nullopt, so chunk numbers start at 1 and an index
// of 0 asks for no acknowledgement.
std::optional<std::uint64_t> positive(const Json& chunk, const char* key) {
    const auto it = chunk.find(key);
    if (it == chunk.end()) return std::nullopt;
    const auto value = protocol::as_unsigned(*it);
    return value && *value > 0 ? value : std::nullopt;
}

}  // namespace

protocol::Result<DecodedEvent> ResponseDecoder::decode_event(std::string_view bytes) {
    auto frame = protocol::parse_response(bytes);
    if (!frame) return frame.error();
    DecodedEvent event;
    if (frame.value().data) {
        const Json& data = frame.value().data->value;
        const auto chunk = data.find("chunk");
        if (chunk != data.end() && chunk->is_object()) {
            const auto ack = chunk->find("ack_required");
            const auto index = positive(*chunk, "index");
            const auto total = positive(*chunk, "total");
            if (ack != chunk->end() && ack->is_boolean() && ack->get<bool>() && index && total) {
                event.chunk_ack = ChunkAckInfo{frame.value().id, frame.value().seq, *index, *total};
                event.acknowledged_chunk = true;
            }
        }
    }
    // The acknowledgement's fields are copied out above because the frame is moved away here. On a
    // refusal the half-filled event is dropped, so the caller gets no chunk to acknowledge.
    auto added = assembler_.add_chunk(std::move(frame).value());
    if (!added) return added.error();
    event.response = std::move(added.value());
    return event;
}

// Drops the acknowledgement details; a success can still hold no response.
protocol::Result<std::optional<protocol::CommandResponse>> ResponseDecoder::decode(std::string_view bytes) {
    auto event = decode_event(bytes);
    if (!event) return event.error();
    return std::move(event.value().response);
}

}  // namespace vantor::ble::client
