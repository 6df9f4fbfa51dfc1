/*
 * Defines the wire layout of the list, describe, get and patch messages. Each encoder hands
 * encode_fields a lambda that writes the members in order, and each decoder hands parse_request or
 * parse_payload a lambda that reads them back in the same order. Payloads carry no field names or
 * tags, so a change to one side's order needs the same change on the other. The shared helpers
 * deal with refusals, the end-of-payload check and the response header.
 */
#include "libtessnet_ffi/wire/configuration_resource_messages.hpp"

#include "libtessnet_ffi/wire/configuration_codec.hpp"
#include "libtessnet_ffi/wire/configuration_frame.hpp"

namespace tessnet {
namespace {
using Payload = std::vector<std::uint8_t>;
}  // namespace

using namespace configuration_codec;

// Capturing by reference is fine because encode_fields runs the lambda before it returns.
Payload encode_payload(const ConfigResourceListRequest& message) {
    return encode_fields([&](BufferWriter& w) { w.write_u8(message.reserved); });
}

Payload encode_payload(const ConfigResourceListResponse& message) {
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        write_vector(w, message.resources, write_descriptor);
    });
}

Payload encode_payload(const ConfigResourceDescribeRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        // Has to stay the last field: the decoder tells a missing locale only by the payload
        // ending here.
        if (!message.locale.empty()) w.write_string(message.locale);
    });
}

Payload encode_payload(const ConfigResourceDescribeResponse& message) {
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        write_descriptor(w, message.resource);
        write_vector(w, message.fields, write_schema);
    });
}

Payload encode_payload(const ConfigResourceGetRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        // Written even when empty, since the decoder always expects a second text.
        w.write_string(message.variant_id);
    });
}

Payload encode_payload(const ConfigResourceGetResponse& message) {
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        write_snapshot(w, message.snapshot);
    });
}

Payload encode_payload(const ConfigResourcePatchRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.variant_id);
        w.write_string(message.expected_revision);
        write_vector(w, message.updates, write_field_value);
        write_bool(w, message.validate_only);
    });
}

Payload encode_payload(const ConfigResourcePatchResponse& message) {
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        write_snapshot(w, message.snapshot);
        // The flag goes first so that the decoder knows whether a snapshot or the error list
        // follows. A candidate held while the flag is false is dropped.
        write_bool(w, message.has_candidate);
        if (message.has_candidate) write_snapshot(w, message.candidate);
        write_vector(w, message.errors, write_error);
        write_effects(w, message.effects);
    });
}

// Any value of the reserved byte is accepted and kept.
bool decode_payload(const Payload& payload, ConfigResourceListRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceListRequest& m) {
        return r.read_u8(&m.reserved);
    });
}

// The lambda starts after the status and message, which parse_payload has already read.
bool decode_payload(const Payload& payload, ConfigResourceListResponse* out) {
    return parse_payload(payload, out, [](BufferReader& r, ConfigResourceListResponse& m) {
        return read_vector(r, &m.resources, read_descriptor);
    });
}

// An explicitly empty locale also decodes, but encoding the result again leaves it out and gives a
// payload two bytes shorter.
bool decode_payload(const Payload& payload, ConfigResourceDescribeRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceDescribeRequest& m) {
        // The locale is either absent or a complete text that ends the payload.
        return r.read_string(&m.resource_id) && (r.at_end() || r.read_string(&m.locale));
    });
}

// The && chain fixes the read order and stops at the first failure, so nothing is read from a
// position that is already wrong.
bool decode_payload(const Payload& payload, ConfigResourceDescribeResponse* out) {
    return parse_payload(payload, out, [](BufferReader& r, ConfigResourceDescribeResponse& m) {
        return read_descriptor(r, &m.resource) && read_vector(r, &m.fields, read_schema);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceGetRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceGetRequest& m) {
        return r.read_string(&m.resource_id) && r.read_string(&m.variant_id);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceGetResponse* out) {
    return parse_payload(payload, out, [](BufferReader& r, ConfigResourceGetResponse& m) {
        return read_snapshot(r, &m.snapshot);
    });
}

// Members filled before a failed read are lost with the temporary message, so a bad update list
// never leaves a half-filled request in *out.
bool decode_payload(const Payload& payload, ConfigResourcePatchRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourcePatchRequest& m) {
        return r.read_string(&m.resource_id) && r.read_string(&m.variant_id) &&
               r.read_string(&m.expected_revision) &&
               read_vector(r, &m.updates, read_field_value) && read_bool(r, &m.validate_only);
    });
}

bool decode_payload(const Payload& payload, ConfigResourcePatchResponse* out) {
    return parse_payload(payload, out, [](BufferReader& r, ConfigResourcePatchResponse& m) {
        // has_candidate is tested right after it is read. When false, the candidate step counts as
        // passed without consuming bytes, and the errors are read next.
        return read_snapshot(r, &m.snapshot) && read_bool(r, &m.has_candidate) &&
               (!m.has_candidate || read_snapshot(r, &m.candidate)) &&
               read_vector(r, &m.errors, read_error) && read_effects(r, &m.effects);
    });
}

}  // namespace tessnet
