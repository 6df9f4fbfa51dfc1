// The action update and bulk descriptor decoders on the same input.
#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/action_payloads.hpp"

using namespace tessnet::v2;

namespace {

template <typename T>
void run(const std::uint8_t* data, std::size_t size, const T& sentinel) {
    // T is deduced from the sentinel, and the pointer and reference types in the lambdas then pick
    // the matching decode and encode overloads.
    fuzz_payload<T>(
        data, size, sentinel, [](ByteSpan b, T* out) { return decode(b, out); },
        [](const T& v) { return encode(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size, ActionUpdate{ActionState::expired, 1, 1, "s"});
    // The list holds one pair, so the sentinel differs from a descriptor without entries.
    run(data, size, BulkDescriptor{"s", "s", {{"s", "s"}}, 1});
    return 0;
}
