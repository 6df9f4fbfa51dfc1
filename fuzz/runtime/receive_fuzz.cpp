// The receive side's frame cutter over arbitrary bytes from a peer, fed in the chunk sizes
// the input itself chooses: it must never crash, never deliver an invalid frame or a view
// outside its buffer, and keep its buffer under the cap whenever it lets the connection go on.
// As on a real connection, the cap is the small hand-shake bound until a frame passes (here:
// the first one delivered), and the full one from then on, also within the same read.
#include <cstdlib>

#include "libtessnet_ffi/runtime/receive_loop.hpp"

using namespace tessnet::v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kHandShakeCap = 4 * 1024;
    constexpr std::uint64_t kCap = 64 * 1024;
    bool passed = false;
    const ReceiveCap cap = [&passed] { return passed ? kCap : kHandShakeCap; };
    ReceiveBuffer buffer;
    ReceiveSink sink;
    sink.frame = [&buffer, &passed](const FrameView& f) {
        if (!passed && f.payload.size() + kFrameHeaderBytes > kHandShakeCap) std::abort();
        passed = true;
        if (!valid_uid(f.source_uid) || !valid_type_ref(f.type_ns, f.type_major, f.type_name)) {
            std::abort();
        }
        // The view lies inside the bytes the buffer still holds.
        const std::uint8_t* begin = buffer.data();
        const std::uint8_t* end = begin + buffer.size();
        if (f.payload.data() < begin || f.payload.data() + f.payload.size() > end) std::abort();
    };
    sink.error = [](std::uint16_t code, std::string_view) {
        if (code == 0) std::abort();
    };
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t chunk = 1 + (data[pos] % 97) * 37;
        const std::size_t n = chunk < size - pos ? chunk : size - pos;
        buffer.append(data + pos, n);
        pos += n;
        if (!absorb_received_bytes(buffer, cap, sink)) return 0;
        if (buffer.size() > cap()) std::abort();
    }
    return 0;
}
