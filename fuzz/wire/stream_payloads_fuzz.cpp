// The four stream payload decoders on the same input.
#include <algorithm>
#include <cstdlib>

#include "fuzz/payload_fuzz.hpp"
#include "libtessnet_ffi/wire/stream_payloads.hpp"

using namespace tessnet::v2;

namespace {

template <typename T>
void run(const std::uint8_t* data, std::size_t size, const T& sentinel) {
    fuzz_payload<T>(
        data, size, sentinel, [](ByteSpan b, T* out) { return decode(b, out); },
        [](const T& v) { return encode(v); });
}

// A rate may be any bit pattern, NaN included, so these compare as bytes: an accepted
// payload re-encodes to exactly itself.
template <typename T>
void run_exact(const std::uint8_t* data, std::size_t size, const T& sentinel) {
    T out = sentinel;
    if (!decode(ByteSpan(data, size), &out)) {
        if (encode(out) != encode(sentinel)) std::abort();
        return;
    }
    const Bytes again = encode(out);
    if (!std::equal(again.begin(), again.end(), data, data + size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size, StreamCatalog{"s", {}});
    run(data, size, StreamSample{"s", "s", {}, 1, 1, {1}});
    run_exact(data, size, StreamSubscription{"s", 1.0f, 1});
    run_exact(data, size, StreamSubscriptionStatus{true, true, "s", 1.0f, 1, "s"});
    return 0;
}
