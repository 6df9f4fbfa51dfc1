/*
 * Turns the apply and variant messages into byte payloads and back, with one encode_payload and
 * one decode_payload overload for each message. Encoders hand encode_fields a lambda that writes
 * the members in wire order; decoders hand parse_request or parse_payload a lambda that reads them
 * in the same order and returns false to refuse. Responses begin with a header of status and
 * message, which their decoding lambdas do not read themselves. Fields carry no tags, so a change
 * of order or type must be made in both directions at once.
 */
#include "libtessnet_ffi/wire/configuration_variant_messages.hpp"

#include "libtessnet_ffi/wire/configuration_codec.hpp"
#include "libtessnet_ffi/wire/configuration_frame.hpp"

namespace tessnet {

using namespace configuration_codec;

namespace {

using Payload = std::vector<std::uint8_t>;

// These bounds mirror ConfigApplyOutcome, applied to failed, and work as a range only while its
// codes have no gaps. A code 5 added to the enumeration alone would be encoded but refused on
// decoding until the upper bound is raised.
constexpr std::uint8_t kFirstApplyOutcome = 1;
constexpr std::uint8_t kLastApplyOutcome = 4;

// Also used as the element writer for the variant list, so its parameters must keep the shape
// write_vector calls: the writer, then one element.
void write_variant(BufferWriter& w, const ConfigVariantDescriptor& variant) {
    w.write_string(variant.id);
    w.write_string(variant.title);
    w.write_string(variant.revision);
    w.write_u64(variant.modified_at_ns);
    write_bool(w, variant.active);
    write_bool(w, variant.mutable_variant);
}

// The && chain fixes the reading order and stops at the first failure. Members read before that
// point may already be set, so out is not to be used after false.
bool read_variant(BufferReader& r, ConfigVariantDescriptor* out) {
    return r.read_string(&out->id) && r.read_string(&out->title) && r.read_string(&out->revision) &&
           r.read_u64(&out->modified_at_ns) && read_bool(r, &out->active) &&
           read_bool(r, &out->mutable_variant);
}

// Apply and activate responses share one layout.
template <typename Response>
Payload encode_outcome_response(const Response& message) {
    // The two response types are unrelated structs, and the template relies only on their member
    // names matching. A member added to just one of them needs its own encoder and decoder, since
    // this body serves both.
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        w.write_string(message.applied_revision);
        w.write_u8(static_cast<std::uint8_t>(message.outcome));
        write_effects(w, message.effects);
    });
}

template <typename Response>
bool decode_outcome_response(const Payload& payload, Response* out) {
    // The lambda starts at applied_revision, because status and message belong to the header that
    // the encoder writes through write_response_header.
    return parse_payload(payload, out, [](BufferReader& r, Response& m) {
        std::uint8_t outcome = 0;
        // The range is tested only once the byte has been read, and the starting value 0 lies
        // outside it. Bytes 1 to 4 pass; 0 and 5 end the decoding.
        if (!r.read_string(&m.applied_revision) || !r.read_u8(&outcome) ||
            outcome < kFirstApplyOutcome || outcome > kLastApplyOutcome) {
            return false;
        }
        // The cast comes after the check, so m.outcome is never given a code without a name.
        m.outcome = static_cast<ConfigApplyOutcome>(outcome);
        return read_effects(r, &m.effects);
    });
}

// Create and save-current responses share one layout.
template <typename Response>
Payload encode_variant_response(const Response& message) {
    // The variant and the effects are written whatever the status is, so a response that reports a
    // failure still carries a descriptor, possibly one with only default members.
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        write_variant(w, message.variant);
        write_effects(w, message.effects);
    });
}

template <typename Response>
bool decode_variant_response(const Payload& payload, Response* out) {
    return parse_payload(payload, out, [](BufferReader& r, Response& m) {
        // The descriptor has to be consumed in full before the effects, since no marker separates
        // them.
        return read_variant(r, &m.variant) && read_effects(r, &m.effects);
    });
}

// Accepts just the two named sources: 1 gives defaults, 2 gives active_variant, while 0 or 3
// returns false. The target is assigned last and so keeps its former value on a refusal.
bool read_source(BufferReader& r, ConfigVariantSource* out) {
    std::uint8_t source = 0;
    if (!r.read_u8(&source)) return false;
    if (source != static_cast<std::uint8_t>(ConfigVariantSource::defaults) &&
        source != static_cast<std::uint8_t>(ConfigVariantSource::active_variant)) {
        return false;
    }
    *out = static_cast<ConfigVariantSource>(source);
    return true;
}

}  // namespace

// The revision is passed on as text; comparing it with the current one is left to whoever handles
// the request.
Payload encode_payload(const ConfigResourceApplyRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.expected_revision);
    });
}

Payload encode_payload(const ConfigResourceApplyResponse& message) {
    return encode_outcome_response(message);
}

Payload encode_payload(const ConfigResourceVariantListRequest& message) {
    return encode_fields([&](BufferWriter& w) { w.write_string(message.resource_id); });
}

// The active id goes ahead of the list and is not checked against the active flags of the
// variants.
Payload encode_payload(const ConfigResourceVariantListResponse& message) {
    return encode_fields([&](BufferWriter& w) {
        write_response_header(w, message);
        w.write_string(message.active_variant_id);
        write_vector(w, message.variants, write_variant);
    });
}

// The source byte stands between two texts, so the decoder must call read_source exactly there;
// otherwise it would take that byte for part of a text's count.
Payload encode_payload(const ConfigResourceVariantCreateRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.variant_id);
        w.write_u8(static_cast<std::uint8_t>(message.source));
        w.write_string(message.expected_active_revision);
    });
}

Payload encode_payload(const ConfigResourceVariantCreateResponse& message) {
    return encode_variant_response(message);
}

// Four texts in a row: swapping the two revisions on one side only would still decode, with each
// value landing in the other member. The same hazard holds for the neighbouring ids.
Payload encode_payload(const ConfigResourceVariantSaveCurrentRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.variant_id);
        w.write_string(message.expected_variant_revision);
        w.write_string(message.expected_active_revision);
    });
}

Payload encode_payload(const ConfigResourceVariantSaveCurrentResponse& message) {
    return encode_variant_response(message);
}

// Writes three texts, just as a delete request does, so the bytes do not tell the two apart and
// the receiver must already know which message it has.
Payload encode_payload(const ConfigResourceVariantActivateRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.variant_id);
        w.write_string(message.expected_active_revision);
    });
}

Payload encode_payload(const ConfigResourceVariantActivateResponse& message) {
    return encode_outcome_response(message);
}

Payload encode_payload(const ConfigResourceVariantDeleteRequest& message) {
    return encode_fields([&](BufferWriter& w) {
        w.write_string(message.resource_id);
        w.write_string(message.variant_id);
        w.write_string(message.expected_revision);
    });
}

// The header is the whole response: a deletion returns neither a variant nor effects.
Payload encode_payload(const ConfigResourceVariantDeleteResponse& message) {
    return encode_fields([&](BufferWriter& w) { write_response_header(w, message); });
}

// The type of out selects the overload, and with it the layout the payload is read by.
bool decode_payload(const Payload& payload, ConfigResourceApplyRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceApplyRequest& m) {
        return r.read_string(&m.resource_id) && r.read_string(&m.expected_revision);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceApplyResponse* out) {
    return decode_outcome_response(payload, out);
}

bool decode_payload(const Payload& payload, ConfigResourceVariantListRequest* out) {
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceVariantListRequest& m) {
        return r.read_string(&m.resource_id);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantListResponse* out) {
    // read_variant is handed over as the element reader, the counterpart of write_variant in the
    // encoder, so both sides share one descriptor layout.
    return parse_payload(payload, out, [](BufferReader& r, ConfigResourceVariantListResponse& m) {
        return r.read_string(&m.active_variant_id) && read_vector(r, &m.variants, read_variant);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantCreateRequest* out) {
    // An unknown source code makes read_source return false, which stops the chain before the
    // revision is read and refuses the request.
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceVariantCreateRequest& m) {
        return r.read_string(&m.resource_id) && r.read_string(&m.variant_id) &&
               read_source(r, &m.source) && r.read_string(&m.expected_active_revision);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantCreateResponse* out) {
    return decode_variant_response(payload, out);
}

bool decode_payload(const Payload& payload, ConfigResourceVariantSaveCurrentRequest* out) {
    return parse_request(payload, out,
                         [](BufferReader& r, ConfigResourceVariantSaveCurrentRequest& m) {
                             // Keeps the encoder's order, variant revision before active revision.
                             return r.read_string(&m.resource_id) && r.read_string(&m.variant_id) &&
                                    r.read_string(&m.expected_variant_revision) &&
                                    r.read_string(&m.expected_active_revision);
                         });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantSaveCurrentResponse* out) {
    return decode_variant_response(payload, out);
}

bool decode_payload(const Payload& payload, ConfigResourceVariantActivateRequest* out) {
    return parse_request(payload, out,
                         [](BufferReader& r, ConfigResourceVariantActivateRequest& m) {
                             return r.read_string(&m.resource_id) && r.read_string(&m.variant_id) &&
                                    r.read_string(&m.expected_active_revision);
                         });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantActivateResponse* out) {
    return decode_outcome_response(payload, out);
}

bool decode_payload(const Payload& payload, ConfigResourceVariantDeleteRequest* out) {
    // The third text is the revision named expected_revision, where an activate request has
    // expected_active_revision in the same place.
    return parse_request(payload, out, [](BufferReader& r, ConfigResourceVariantDeleteRequest& m) {
        return r.read_string(&m.resource_id) && r.read_string(&m.variant_id) &&
               r.read_string(&m.expected_revision);
    });
}

bool decode_payload(const Payload& payload, ConfigResourceVariantDeleteResponse* out) {
    return parse_payload(payload, out,
                         [](BufferReader&, ConfigResourceVariantDeleteResponse&) { return true; });
}

}  // namespace tessnet
