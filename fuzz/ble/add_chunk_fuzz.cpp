// The chunk assembler fed with a peer's frames: the input is cut at line feeds into
// responses, each read one goes to one assembler, which never holds more than its bound.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ble/protocol/chunking.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor::ble::protocol;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ChunkAssembler assembler;
    while (!input.empty()) {
        const auto cut = input.find('\n');
        auto response = parse_response(input.substr(0, cut));
        input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
        if (!response) continue;
        auto added = assembler.add_chunk(std::move(response).value());
        if (added && added.value()) encode_response(*added.value());
        if (assembler.open_sessions() > kMaxOpenChunkSessions) std::abort();
    }
    return 0;
}
