/*
 * Turns the variant requests and responses into payload bytes and back. An encode writes its
 * fields in a fixed order, and the matching decode reads them in that same order into a message of
 * its own, so the order of the calls is the wire layout and both sides must change together.
 * Messages with a layout of their own spell it out in lambdas; those that share a layout pass the
 * work to the shapes helpers. No state is kept between calls.
 */
#include "tessnet/v2/configuration_variants.hpp"

#include "tessnet/v2/configuration_shapes.hpp"

namespace tessnet::configuration_variants {

namespace io = tessnet::configuration_codec_io;
namespace shapes = tessnet::configuration_codec::shapes;
using configuration_codec::decode_payload;
using configuration_codec::encode_payload;
using configuration_codec::Reader;
using configuration_codec::Writer;

Result<Bytes> ConfigResourceVariantListRequest::encode() const {
    return encode_payload([this](Writer& w) { w.text(resource_id); });
}

Result<ConfigResourceVariantListRequest> ConfigResourceVariantListRequest::decode(ByteSpan payload) {
    // The template argument fixes the type of m, and the bool from the lambda tells decode_payload
    // whether the reads succeeded.
    return decode_payload<ConfigResourceVariantListRequest>(
        payload, [](Reader& r, auto& m) { return r.text(m.resource_id); });
}

Result<Bytes> ConfigResourceVariantListResponse::encode() const {
    return encode_payload([this](Writer& w) {
        io::write_status(w, status, message);
        // The list goes last, one write_variant per element; read_variant has to mirror it in
        // decode.
        w.text(active_variant_id).list(variants, io::write_variant);
    });
}

Result<ConfigResourceVariantListResponse> ConfigResourceVariantListResponse::decode(
    ByteSpan payload) {
    return decode_payload<ConfigResourceVariantListResponse>(payload, [](Reader& r, auto& m) {
        // The && chain runs left to right and stops at the first read that fails, so later fields
        // are not read at all.
        return io::read_status(r, m.status, m.message) && r.text(m.active_variant_id) &&
               r.list(m.variants, io::read_variant);
    });
}

Result<Bytes> ConfigResourceVariantCreateRequest::encode() const {
    return encode_payload([this](Writer& w) {
        w.text(resource_id).text(variant_id);
        // The source is an enumeration, not text, so it has its own helper pair; it sits between
        // variant_id and the revision on both sides.
        io::write_variant_source(w, source);
        w.text(expected_active_revision);
    });
}

Result<ConfigResourceVariantCreateRequest> ConfigResourceVariantCreateRequest::decode(
    ByteSpan payload) {
    return decode_payload<ConfigResourceVariantCreateRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id) &&
               io::read_variant_source(r, m.source) && r.text(m.expected_active_revision);
    });
}

Result<Bytes> ConfigResourceVariantCreateResponse::encode() const {
    // This response and the one for save current declare the same fields, so one helper pair
    // serves both. A field added to just one of them would need a layout of its own.
    return shapes::encode_variant_shaped(*this);
}

Result<ConfigResourceVariantCreateResponse> ConfigResourceVariantCreateResponse::decode(
    ByteSpan payload) {
    return shapes::decode_variant_shaped<ConfigResourceVariantCreateResponse>(payload);
}

Result<Bytes> ConfigResourceVariantSaveCurrentRequest::encode() const {
    return encode_payload([this](Writer& w) {
        // Two revisions follow each other as text, the variant's before the active one. Swapping
        // them on one side only would still decode, with the two values exchanged.
        w.text(resource_id).text(variant_id).text(expected_variant_revision)
            .text(expected_active_revision);
    });
}

Result<ConfigResourceVariantSaveCurrentRequest> ConfigResourceVariantSaveCurrentRequest::decode(
    ByteSpan payload) {
    return decode_payload<ConfigResourceVariantSaveCurrentRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id) &&
               r.text(m.expected_variant_revision) && r.text(m.expected_active_revision);
    });
}

Result<Bytes> ConfigResourceVariantSaveCurrentResponse::encode() const {
    return shapes::encode_variant_shaped(*this);
}

Result<ConfigResourceVariantSaveCurrentResponse> ConfigResourceVariantSaveCurrentResponse::decode(
    ByteSpan payload) {
    return shapes::decode_variant_shaped<ConfigResourceVariantSaveCurrentResponse>(payload);
}

Result<Bytes> ConfigResourceVariantActivateRequest::encode() const {
    return shapes::encode_texts(resource_id, variant_id, expected_active_revision);
}

Result<ConfigResourceVariantActivateRequest> ConfigResourceVariantActivateRequest::decode(
    ByteSpan payload) {
    // Spelled out field by field, in the order of the arguments that encode passes to
    // encode_texts.
    return decode_payload<ConfigResourceVariantActivateRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id) && r.text(m.expected_active_revision);
    });
}

Result<Bytes> ConfigResourceVariantActivateResponse::encode() const {
    return shapes::encode_apply_shaped(*this);
}

Result<ConfigResourceVariantActivateResponse> ConfigResourceVariantActivateResponse::decode(
    ByteSpan payload) {
    return shapes::decode_apply_shaped<ConfigResourceVariantActivateResponse>(payload);
}

Result<Bytes> ConfigResourceVariantDeleteRequest::encode() const {
    // Same three-text layout as the activate request: equal strings give equal bytes in both. The
    // payload therefore does not tell which request it is, and the receiver must know that before
    // it picks a decode.
    return shapes::encode_texts(resource_id, variant_id, expected_revision);
}

Result<ConfigResourceVariantDeleteRequest> ConfigResourceVariantDeleteRequest::decode(
    ByteSpan payload) {
    return decode_payload<ConfigResourceVariantDeleteRequest>(payload, [](Reader& r, auto& m) {
        return r.text(m.resource_id) && r.text(m.variant_id) && r.text(m.expected_revision);
    });
}

Result<Bytes> ConfigResourceVariantDeleteResponse::encode() const {
    return encode_payload([this](Writer& w) { io::write_status(w, status, message); });
}

Result<ConfigResourceVariantDeleteResponse> ConfigResourceVariantDeleteResponse::decode(
    ByteSpan payload) {
    // A delete answer carries no descriptor and no effects, so the status pair is the whole
    // payload.
    return decode_payload<ConfigResourceVariantDeleteResponse>(
        payload, [](Reader& r, auto& m) { return io::read_status(r, m.status, m.message); });
}

}  // namespace tessnet::configuration_variants
