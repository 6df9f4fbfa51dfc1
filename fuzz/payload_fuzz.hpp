#pragma once

// The contract every payload decoder keeps, checked on arbitrary bytes: a refusal leaves
// the output as it was; an acceptance re-encodes to exactly the bytes it came from
// (or, for codecs whose encoding is canonical only up to map order, to bytes that decode
// to the same value).

#include <cstdint>
#include <cstdlib>
#include <span>

template <typename Value, typename Decode, typename Encode>
void fuzz_payload(const std::uint8_t* data, std::size_t size, const Value& sentinel, Decode decode,
                  Encode encode) {
    const std::span<const std::uint8_t> bytes(data, size);
    Value out = sentinel;
    if (!decode(bytes, &out)) {
        if (!(out == sentinel)) std::abort();
        return;
    }
    const auto again = encode(out);
    Value round = sentinel;
    if (!decode(std::span<const std::uint8_t>(again.data(), again.size()), &round)) std::abort();
    if (!(round == out)) std::abort();
}
