// Responses as the desktop reads them: a read response writes back to a text that reads
// the same, its trace events build and format, and its chunks join back to it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ble/client/trace.hpp"
#include "ble/protocol/chunking.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor::ble;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& event : client::response_trace_events(bytes)) {
        if (client::format_trace_event(event).empty()) std::abort();
    }
    auto response = protocol::parse_response(bytes);
    if (!response) return 0;
    const std::string written = protocol::encode_response(response.value());
    auto again = protocol::parse_response(written);
    if (!again || !(again.value() == response.value())) std::abort();
    if (client::format_trace_event(client::AssembledResponse{written}).empty()) std::abort();

    protocol::ChunkAssembler assembler;
    std::optional<protocol::CommandResponse> joined;
    for (const auto& chunk : protocol::chunk_response(response.value())) {
        auto added = assembler.add_chunk(chunk);
        if (!added) break;  // a response whose own data holds "chunk" is itself a chunk
        if (added.value()) joined = std::move(added.value());
    }
    const bool own_chunk = response.value().data && response.value().data->value.contains("chunk");
    if (!own_chunk && (!joined || !(*joined == response.value()))) std::abort();
    return 0;
}
