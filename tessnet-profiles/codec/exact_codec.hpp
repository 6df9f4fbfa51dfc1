#pragma once

// The exact codec of the profile messages, around the classes protoc generates.
//
// encode: fields in ascending number; scalars holding their default, empty sequences and
// unset oneofs are left out, and a floating-point scalar counts as default when it compares
// equal to zero, so -0.0 is not written while NaN is; a set oneof member and a present
// sub-message are always written (an all-default sub-message as its key and length 0);
// repeated numbers are packed; unknown fields are never written. The size is computed
// first, so the output is allocated once.
//
// decode: the payload passes the wire check (wire_check.hpp), then the generated parser
// fills the message, then unknown fields are dropped. A field seen twice keeps the last
// scalar, merges sub-messages and appends to sequences. Refusals carry a DecodeError.
//
// Reset is the generated Clear(). All functions are pure and safe on any thread.

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessnet-profiles/codec/decode_error.hpp"

namespace tessnet::profiles {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

std::size_t encoded_size(const google::protobuf::Message& message);

Bytes encode(const google::protobuf::Message& message);

// Fills *out from the payload, or returns why not; a refused payload leaves *out as it was.
[[nodiscard]] std::optional<DecodeError> decode(ByteSpan bytes, google::protobuf::Message* out);

}  // namespace tessnet::profiles
