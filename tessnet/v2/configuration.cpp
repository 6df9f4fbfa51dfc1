/*
 * Maps each resource message to its payload by naming its fields in wire order. Most encoders hand
 * a lambda to encode_payload, which runs it over one Writer; the matching decoder hands one to
 * decode_payload, which also requires the payload to be used up. No field names or tags are
 * written here, so position alone identifies a field, and an encode and its decode must change
 * together.
 */
#include "tessnet/v2/configuration.hpp"

#include "tessnet/v2/configuration_shapes.hpp"

namespace tessnet::configuration {

namespace io = tessnet::configuration_codec_io;
namespace shapes = tessnet::configuration_codec::shapes;
using configuration_codec::decode_payload;
using configuration_codec::encode_payload;
using configuration_codec::kCodecError;
using configuration_codec::Reader;
using configuration_codec::Writer;

Result<Bytes> ConfigResourceListRequest::encode() const { return Bytes{0}; }

Result<ConfigResourceListRequest> ConfigResourceListRequest::decode(ByteSpan payload) {
    // Only the length is checked: {7} decodes like {0}, while an empty or two-byte payload gives
    // code 6.
    if (payload.size() != 1) return tessnet::v2::Error{kCodecError};
    return ConfigResourceListRequest{};
}

Result<Bytes> ConfigResourceListResponse::encode() const {
    return encode_payload([this](Writer& w) {
        io::write_status(w, status, message);
        w.list(resources, io::write_descriptor);
    });
}

Result<ConfigResourceListResponse> ConfigResourceListResponse::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceListResponse>(payload, [](Reader& r, auto& m) {
        // The && chain stops at the first refused field, and decode_payload then drops the partly
        // filled message.
        return io::read_status(r, m.status, m.message) && r.list(m.resources, io::read_descriptor);
    });
}

Result<Bytes> ConfigResourceDescribeRequest::encode() const {
    return encode_payload([this](Writer& w) {
        w.text(resource_id);
        // Nothing follows the id when the locale is empty, not even a zero length, so this
        // optional field has to stay last.
        if (!locale.empty()) w.text(locale);
    });
}

Result<ConfigResourceDescribeRequest> ConfigResourceDescribeRequest::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceDescribeRequest>(payload, [](Reader& r, auto& m) {
        if (!r.text(m.resource_id)) return false;
        // A payload that ends here keeps the default empty locale. A locale sent as a zero-length
        // text is accepted too, and encoding that message again gives a payload two bytes shorter.
        return r.at_end() || r.text(m.locale);
    });
}

Result<Bytes> ConfigResourceDescribeResponse::encode() const {
    return encode_payload([this](Writer& w) {
        io::write_status(w, status, message);
        io::write_descriptor(w, descriptor);
        w.list(fields, io::write_schema);
    });
}

Result<ConfigResourceDescribeResponse> ConfigResourceDescribeResponse::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceDescribeResponse>(payload, [](Reader& r, auto& m) {
        return io::read_status(r, m.status, m.message) && io::read_descriptor(r, m.descriptor) &&
               r.list(m.fields, io::read_schema);
    });
}

Result<Bytes> ConfigResourceGetRequest::encode() const {
    // The decoder reads two texts in this argument order; swapped ids would still decode, only
    // into the wrong members.
    return shapes::encode_texts(resource_id, variant_id);
}

Result<ConfigResourceGetRequest> ConfigResourceGetRequest::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceGetRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id);
    });
}

Result<Bytes> ConfigResourceGetResponse::encode() const {
    return encode_payload([this](Writer& w) {
        io::write_status(w, status, message);
        io::write_snapshot(w, snapshot);
    });
}

Result<ConfigResourceGetResponse> ConfigResourceGetResponse::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceGetResponse>(payload, [](Reader& r, auto& m) {
        return io::read_status(r, m.status, m.message) && io::read_snapshot(r, m.snapshot);
    });
}

Result<Bytes> ConfigResourcePatchRequest::encode() const {
    return encode_payload([this](Writer& w) {
        w.text(resource_id).text(variant_id).text(expected_revision);
        w.list(updates, io::write_field_value).boolean(validate_only);
    });
}

Result<ConfigResourcePatchRequest> ConfigResourcePatchRequest::decode(ByteSpan payload) {
    return decode_payload<ConfigResourcePatchRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id) && r.text(m.expected_revision) &&
               r.list(m.updates, io::read_field_value) && r.boolean(m.validate_only);
    });
}

Result<Bytes> ConfigResourcePatchResponse::encode() const {
    return encode_payload([this](Writer& w) {
        io::write_status(w, status, message);
        io::write_snapshot(w, snapshot);
        // The flag tells the reader whether a second snapshot follows, because an absent candidate
        // takes no bytes beyond it.
        w.boolean(candidate.has_value());
        if (candidate) io::write_snapshot(w, *candidate);
        w.list(errors, io::write_error);
        io::write_effects(w, effects);
    });
}

Result<ConfigResourcePatchResponse> ConfigResourcePatchResponse::decode(ByteSpan payload) {
    return decode_payload<ConfigResourcePatchResponse>(payload, [](Reader& r, auto& m) {
        bool has_candidate = false;
        // The flag has to be read before the code can tell whether the next bytes are a candidate
        // or the error list.
        if (!(io::read_status(r, m.status, m.message) && io::read_snapshot(r, m.snapshot) &&
              r.boolean(has_candidate))) {
            return false;
        }
        if (has_candidate) {
            // Read into a local first, so m.candidate holds a value only after a complete snapshot
            // was read.
            ConfigSnapshot candidate;
            if (!io::read_snapshot(r, candidate)) return false;
            m.candidate = std::move(candidate);
        }
        // Both paths meet here, since errors and effects follow with or without a candidate.
        return r.list(m.errors, io::read_error) && io::read_effects(r, m.effects);
    });
}

Result<Bytes> ConfigResourceApplyRequest::encode() const {
    return shapes::encode_texts(resource_id, expected_revision);
}

Result<ConfigResourceApplyRequest> ConfigResourceApplyRequest::decode(ByteSpan payload) {
    return decode_payload<ConfigResourceApplyRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.expected_revision);
    });
}

// The field order of this message is set in shapes, so a new member needs a change there, for
// encode and decode alike.
Result<Bytes> ConfigResourceApplyResponse::encode() const { return shapes::encode_apply_shaped(*this); }

Result<ConfigResourceApplyResponse> ConfigResourceApplyResponse::decode(ByteSpan payload) {
    return shapes::decode_apply_shaped<ConfigResourceApplyResponse>(payload);
}

}  // namespace tessnet::configuration
