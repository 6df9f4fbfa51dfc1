#include <algorithm>
#include <array>
#include <cstdlib>

#include "libtessnet_ffi/wire/wire_codec.hpp"

using namespace tessnet::v2;

namespace {

// Header bytes the codec neither reads nor writes: the one after the target kind and the
// two after the type's minor version. A peer may send anything there; they encode as zero.
constexpr std::array<std::size_t, 3> kIgnoredHeaderBytes = {73, 78, 79};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const WireCodec codec;
    const DecodeResult r = codec.decode(data, size, 0);
    if (r.consumed > size) std::abort();
    // The view decoder gives the same verdict, and its view copied out the same envelope.
    const FrameViewResult view = codec.decode_view(data, size);
    if (view.code != r.code || view.consumed != r.consumed) std::abort();
    if (r.code != 0) {
        if (!(r.envelope == Envelope{})) std::abort();
        return 0;
    }
    Envelope from_view;
    to_envelope(view.frame, &from_view, true);
    if (!(from_view == r.envelope)) std::abort();
    // An accepted frame re-encodes to a frame of the same length that decodes to the same
    // envelope; only the trailer, which covers the ignored bytes, may differ.
    const Bytes again = codec.encode(r.envelope, false);
    if (again.size() != r.consumed) std::abort();
    Bytes into = {0xA5};
    if (!codec.encode_into(r.envelope, view.frame.payload, false, &into) ||
        !std::equal(again.begin(), again.end(), into.begin() + 1, into.end())) {
        std::abort();
    }
    const DecodeResult round = codec.decode(again.data(), again.size(), 0);
    if (round.code != 0 || round.consumed != again.size()) std::abort();
    Envelope expected = r.envelope;
    expected.checksum = round.envelope.checksum;
    if (!(round.envelope == expected)) std::abort();

    // Byte for byte it is the same frame, bar the ignored bytes and so the trailer; when
    // the ignored bytes were zero, it is the very same frame.
    bool ignored_zero = true;
    for (const std::size_t at : kIgnoredHeaderBytes) ignored_zero = ignored_zero && data[at] == 0;
    const std::size_t trailer_at = again.size() - kFrameTrailerBytes;
    for (std::size_t i = 0; i < again.size(); ++i) {
        const bool ignored = std::find(kIgnoredHeaderBytes.begin(), kIgnoredHeaderBytes.end(), i) !=
                             kIgnoredHeaderBytes.end();
        const bool may_differ = ignored || (!ignored_zero && i >= trailer_at);
        if (ignored && again[i] != 0) std::abort();
        if (!may_differ && again[i] != data[i]) std::abort();
    }
    return 0;
}
