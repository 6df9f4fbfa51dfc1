// The runtime-log list and read decoders on the same input.
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/runtime_log_payloads.hpp"

using namespace tessnet::v2;

namespace {

template <typename T>
void run(const std::uint8_t* data, std::size_t size, const T& sentinel) {
    // The lambdas give fuzz_payload one callable shape for every payload; overload resolution on T
    // selects the codec, so a new type needs only another run call with its sentinel.
    fuzz_payload<T>(
        data, size, sentinel, [](ByteSpan b, T* out) { return decode(b, out); },
        [](const T& v) { return encode(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The list stays empty here, so the flag and the text alone mark this sentinel.
    run(data, size, LogListResponse{true, "s", {}});
    run(data, size, LogReadRequest{"s", 1, 1});
    run(data, size, LogReadResponse{true, "s", "s", "s", 1, true, true});
    return 0;
}
