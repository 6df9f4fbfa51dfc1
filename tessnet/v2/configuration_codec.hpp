#pragma once

// ConfigurationPayload: what each of the twenty configuration messages implements, and
// the generic encode and decode steps they share. Every failure, either way, is result
// code 6; no partial message or payload ever comes out.

#include <concepts>
#include <cstdint>
#include <utility>

#include "tessnet/v2/configuration_codec_io.hpp"
#include "tessnet/v2/error.hpp"

namespace tessnet::configuration_codec {

using configuration_codec_io::Bytes;
using configuration_codec_io::ByteSpan;
using configuration_codec_io::Reader;
using configuration_codec_io::Writer;

inline constexpr std::uint16_t kCodecError = 6;

template <class T>
using Result = tessnet::v2::Result<T>;

template <class M>
concept ConfigurationPayload = requires(const M& message, ByteSpan payload) {
    { message.encode() } -> std::same_as<Result<Bytes>>;
    { M::decode(payload) } -> std::same_as<Result<M>>;
};

// One Writer, the message's field writers in order, then finish.
template <class WriteFields>
Result<Bytes> encode_payload(WriteFields&& write_fields) {
    Writer w;
    write_fields(w);
    if (auto bytes = std::move(w).finish()) return std::move(*bytes);
    return tessnet::v2::Error{kCodecError};
}

// A Reader over the payload, the message's field readers in order, then the end.
template <class Message, class ReadFields>
Result<Message> decode_payload(ByteSpan payload, ReadFields&& read_fields) {
    Reader r(payload);
    Message m;
    if (!read_fields(r, m) || !r.at_end()) return tessnet::v2::Error{kCodecError};
    return m;
}

template <ConfigurationPayload M>
Result<Bytes> encode(const M& message) {
    return message.encode();
}

template <ConfigurationPayload M>
Result<M> decode(ByteSpan payload) {
    return M::decode(payload);
}

}  // namespace tessnet::configuration_codec
