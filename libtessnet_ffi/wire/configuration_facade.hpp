/*
 * Offers the configuration codecs as overloads of two names, encode and decode, inside
 * tessnet::v2. The message type of the argument picks the overload, and each body makes one
 * qualified call into the tessnet namespace, so no state or checks live here. An empty vector from
 * encode means the message was refused, and false from decode means the payload was. Because the
 * decode overloads differ only in the pointer type, a bare nullptr is ambiguous and a null output
 * has to be cast to a message pointer. A new message needs both a forwarder pair here and a codec
 * behind it.
 */
#pragma once

// The configuration messages under the protocol namespace's encode and decode names, next
// to the core payload codecs. Pure forwarding: the bytes and results are exactly those of
// tessnet::encode_payload and tessnet::decode_payload.

#include <cstdint>
#include <vector>

#include "libtessnet_ffi/wire/configuration_resource_messages.hpp"
#include "libtessnet_ffi/wire/configuration_variant_messages.hpp"

namespace tessnet::v2 {

// Yields a single byte, the reserved value; there is no text in it that could exceed a length
// limit.
inline std::vector<std::uint8_t> encode(const ConfigResourceListRequest& message) {
    return tessnet::encode_payload(message);
}
// A null out gives false, and on any refusal *out keeps its earlier contents, because the codec
// fills a separate message first.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceListRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceListResponse& message) {
    return tessnet::encode_payload(message);
}
// A status byte above internal_error is refused before the rest of the payload is read.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceListResponse* out) {
    return tessnet::decode_payload(payload, out);
}
// An empty locale is omitted rather than written as an empty text.
inline std::vector<std::uint8_t> encode(const ConfigResourceDescribeRequest& message) {
    return tessnet::encode_payload(message);
}
// Success replaces the whole of *out, so a locale left there by an earlier decode does not survive
// a payload that has none.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceDescribeRequest* out) {
    return tessnet::decode_payload(payload, out);
}
// All or nothing: one write over a limit, even deep inside a field schema, empties the whole
// result.
inline std::vector<std::uint8_t> encode(const ConfigResourceDescribeResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceDescribeResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceGetRequest& message) {
    return tessnet::encode_payload(message);
}
// The variant id must be present even when it is empty; a payload that stops after the resource id
// is refused.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceGetRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceGetResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceGetResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourcePatchRequest& message) {
    return tessnet::encode_payload(message);
}
// The validate_only flag comes last, so a payload cut off before it is refused rather than taken
// as false.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourcePatchRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourcePatchResponse& message) {
    return tessnet::encode_payload(message);
}
// The candidate is read only when its flag is set; otherwise out->candidate ends up at its
// default.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourcePatchResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceApplyRequest& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceApplyRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceApplyResponse& message) {
    return tessnet::encode_payload(message);
}
// True speaks only of the bytes. A default-built response decodes fine yet holds internal_error,
// so callers still have to look at out->status.
inline bool decode(const std::vector<std::uint8_t>& payload, ConfigResourceApplyResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantListRequest& message) {
    return tessnet::encode_payload(message);
}
// Accepts a resource id longer than the 1024 bytes that encode allows, so a message decoded here
// may give an empty vector when encoded again.
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantListRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantListResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantListResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantCreateRequest& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantCreateRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantCreateResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantCreateResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantSaveCurrentRequest& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantSaveCurrentRequest* out) {
    return tessnet::decode_payload(payload, out);
}
// A conflict is an ordinary payload, with its explanation in the message text; an empty result
// means that encoding itself failed.
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantSaveCurrentResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantSaveCurrentResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantActivateRequest& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantActivateRequest* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantActivateResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantActivateResponse* out) {
    return tessnet::decode_payload(payload, out);
}
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantDeleteRequest& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantDeleteRequest* out) {
    return tessnet::decode_payload(payload, out);
}
// The message text falls under the same 1024-byte limit as the texts of a request.
inline std::vector<std::uint8_t> encode(const ConfigResourceVariantDeleteResponse& message) {
    return tessnet::encode_payload(message);
}
inline bool decode(const std::vector<std::uint8_t>& payload,
                   ConfigResourceVariantDeleteResponse* out) {
    return tessnet::decode_payload(payload, out);
}

}  // namespace tessnet::v2
