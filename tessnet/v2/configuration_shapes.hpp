/*
 * Fixes the field order once for messages that share a layout. Each helper hands a lambda to
 * encode_payload or decode_payload, and the lambda calls the record writers or readers in wire
 * order. The payload carries no field names, so an encoder and its decoder must list the same
 * fields in the same sequence.
 */
#pragma once

// Private to the configuration codec: the message layouts that several messages share
// (two-text and three-text requests, apply-shaped and variant-shaped responses).

#include <string>

#include "tessnet/v2/configuration_codec.hpp"

namespace tessnet::configuration_codec::shapes {

namespace io = tessnet::configuration_codec_io;

inline Result<Bytes> encode_texts(const std::string& a, const std::string& b) {
    return encode_payload([&](Writer& w) { w.text(a).text(b); });
}

inline Result<Bytes> encode_texts(const std::string& a, const std::string& b, const std::string& c) {
    return encode_payload([&](Writer& w) { w.text(a).text(b).text(c); });
}

// status, message, revision, outcome, effects
template <class Message>
Result<Bytes> encode_apply_shaped(const Message& m) {
    // Works for any Message that has these five members; the status does not change which fields
    // are written.
    return encode_payload([&](Writer& w) {
        io::write_status(w, m.status, m.message);
        w.text(m.revision);
        io::write_outcome(w, m.outcome);
        io::write_effects(w, m.effects);
    });
}

template <class Message>
Result<Message> decode_apply_shaped(ByteSpan payload) {
    return decode_payload<Message>(payload, [](Reader& r, Message& m) {
        // The && chain runs left to right and stops at the first failed read, so no later field is
        // read from a wrong position.
        return io::read_status(r, m.status, m.message) && r.text(m.revision) &&
               io::read_outcome(r, m.outcome) && io::read_effects(r, m.effects);
    });
}

// status, message, variant descriptor, effects
template <class Message>
Result<Bytes> encode_variant_shaped(const Message& m) {
    // There is no separate revision here; the variant descriptor carries its own.
    return encode_payload([&](Writer& w) {
        io::write_status(w, m.status, m.message);
        io::write_variant(w, m.variant);
        io::write_effects(w, m.effects);
    });
}

template <class Message>
Result<Message> decode_variant_shaped(ByteSpan payload) {
    return decode_payload<Message>(payload, [](Reader& r, Message& m) {
        return io::read_status(r, m.status, m.message) && io::read_variant(r, m.variant) &&
               io::read_effects(r, m.effects);
    });
}

}  // namespace tessnet::configuration_codec::shapes
