/*
 * Turns core payloads into records and back by listing their fields in wire order over a Reader or
 * Writer. Decoders pass a field-reading lambda to decode_whole, which owns the record and insists
 * that the payload is used up. Value rules, such as percent ranges, sit inside the same && chain
 * and stop the decode at the offending field. Encoders chain writes on one Writer and leave its
 * first error to finish; they check lengths and counts but not value ranges. Each encoder must
 * keep the field order of its decoder.
 */
#include "tessnet_monitor/protocol/core.hpp"

#include <cmath>
#include <utility>

namespace tessnet_monitor::protocol {
namespace {

// The && chain is the wire order, and it stops at the first failed field. Moving a term changes
// the format, and write order in encode_directory must move with it.
bool read_entity(Reader& r, EntityDescriptor& e) {
    return r.text(e.entity_uid) && r.text(e.agent_type) && r.text(e.display_name) &&
           r.text(e.hardware_id) && r.map(e.attributes) && r.texts(e.capabilities) &&
           r.byte(e.availability);
}

bool read_stream(Reader& r, StreamDescriptor& s) {
    return r.text(s.stream_uid) && read_type(r, s.type_ref) && r.text(s.encoding) &&
           r.map(s.metadata);
}

// Both ends are allowed: 0 and 100 pass, -0.5 and 100.5 do not. NaN and infinities are refused by
// isfinite.
bool percent(float v) { return std::isfinite(v) && v >= 0.0f && v <= 100.0f; }

// Runs the field readers over the whole payload: the record, or nothing when a read
// fails or bytes are left over.
template <class Record, class ReadFields>
std::optional<Record> decode_whole(ByteSpan payload, ReadFields&& read_fields) {
    Reader r(payload);
    Record record;
    // The record is local, so whatever was filled before a failure is dropped here and the caller
    // sees only nullopt.
    if (!read_fields(r, record) || !r.at_end()) return std::nullopt;
    return record;
}

}  // namespace

TypeRef core_type(std::string_view name) { return TypeRef::make("tessnet.core", 2, std::string(name)); }

bool read_type(Reader& reader, TypeRef& out) {
    // Read into a temporary so that out changes only when all four fields are good. The reader's
    // position is not put back on failure.
    TypeRef t;
    if (!(reader.text(t.ns) && reader.u16(t.major) && reader.u16(t.minor) && reader.text(t.name))) {
        return false;
    }
    out = std::move(t);
    return true;
}

// The name goes last on the wire, after both version numbers, although TypeRef's own member order
// puts it second.
void write_type(Writer& writer, const TypeRef& type_ref) {
    writer.text(type_ref.ns).u16(type_ref.major).u16(type_ref.minor).text(type_ref.name);
}

std::optional<EntityDirectory> decode_directory(ByteSpan payload) {
    return decode_whole<EntityDirectory>(payload, [](Reader& r, EntityDirectory& d) {
        // Each entity is read by read_entity into a list kept aside, so one bad entity fails the
        // whole directory.
        return r.text(d.endpoint_uid) && r.text(d.revision) && r.list(d.entities, read_entity);
    });
}

std::optional<StreamCatalog> decode_stream_catalog(ByteSpan payload) {
    return decode_whole<StreamCatalog>(payload, [](Reader& r, StreamCatalog& c) {
        return r.text(c.revision) && r.list(c.streams, read_stream);
    });
}

std::optional<StreamSample> decode_stream_sample(ByteSpan payload) {
    return decode_whole<StreamSample>(payload, [](Reader& r, StreamSample& s) {
        return r.text(s.stream_uid) && r.text(s.encoding) && r.map(s.metadata) &&
               r.u64(s.sequence) && r.u64(s.timestamp_ns) && r.bytes(s.data);
    });
}

// Lets a caller learn which stream a sample belongs to without copying its metadata and data. A
// result here does not mean that decode_stream_sample will accept the payload.
std::optional<std::string> stream_sample_uid(ByteSpan payload) {
    Reader r(payload);
    std::string uid;
    if (!r.text(uid)) return std::nullopt;
    return uid;
}

std::optional<StreamSubscriptionStatus> decode_stream_subscription_status(ByteSpan payload) {
    return decode_whole<StreamSubscriptionStatus>(payload, [](Reader& r, StreamSubscriptionStatus& s) {
        // The finite check stands right after the rate's read, because the value is not set before
        // that. It asks for no range beyond being finite.
        return r.boolean(s.accepted) && r.boolean(s.subscribed) && r.text(s.stream_uid) &&
               r.f32(s.max_rate_hz) && std::isfinite(s.max_rate_hz) &&
               r.u32(s.max_payload_bytes) && r.text(s.message);
    });
}

std::optional<AttachmentResponse> decode_attachment_response(ByteSpan payload) {
    return decode_whole<AttachmentResponse>(payload, [](Reader& r, AttachmentResponse& a) {
        return r.boolean(a.accepted) && r.text(a.revision) && r.texts(a.entity_uids) &&
               r.text(a.message);
    });
}

std::optional<ActionUpdate> decode_action_update(ByteSpan payload) {
    // State, code and progress take 1 + 2 + 1 = 4 bytes, so anything shorter is turned away before
    // reading. The detail's length adds two more, making 6 bytes the real minimum, which the reads
    // enforce.
    if (payload.size() < 4) return std::nullopt;
    return decode_whole<ActionUpdate>(payload, [](Reader& r, ActionUpdate& u) {
        return r.byte(u.state) && u.state >= 1 && u.state <= 7 && r.u16(u.code) &&
               r.byte(u.progress) && u.progress <= 100 && r.text(u.detail);
    });
}

std::optional<HostSystemSample> decode_host_system(ByteSpan payload) {
    // The five... fixed numbers take 8 + 4 + 4 + 4 = 20 bytes. With the kind's length and the
    // component count, the shortest payload that decodes is 24 bytes.
    if (payload.size() < 20) return std::nullopt;
    return decode_whole<HostSystemSample>(payload, [](Reader& r, HostSystemSample& h) {
        return r.u64(h.source_stamp_ns) && r.f32(h.cpu_percent) && percent(h.cpu_percent) &&
               r.f32(h.memory_percent) && percent(h.memory_percent) &&
               r.u32(h.sample_period_ms) && r.text(h.component_kind) &&
               r.list(h.active_components, kMaxActiveComponents,
                      [](Reader& rr, std::string& s) { return rr.text(s); });
    });
}

Encoded encode_attachment_request(std::string_view revision,
                                  const std::vector<std::string>& entity_uids) {
    Writer w;
    w.text(revision).texts(entity_uids);
    return std::move(w).finish();
}

Encoded encode_stream_subscription(std::string_view stream_uid, float max_rate_hz,
                                   std::uint32_t max_payload_bytes) {
    Writer w;
    w.text(stream_uid).f32(max_rate_hz).u32(max_payload_bytes);
    return std::move(w).finish();
}

Encoded encode_directory(const EntityDirectory& d) {
    Writer w;
    // The inner writer is the same object as w, so an overlong text inside an entity ends the list
    // loop and comes out as the error of finish.
    w.text(d.endpoint_uid).text(d.revision).list(d.entities, [](Writer& ww, const EntityDescriptor& e) {
        ww.text(e.entity_uid).text(e.agent_type).text(e.display_name).text(e.hardware_id)
            .map(e.attributes).texts(e.capabilities).byte(e.availability);
    });
    return std::move(w).finish();
}

Encoded encode_stream_catalog(const StreamCatalog& c) {
    Writer w;
    w.text(c.revision).list(c.streams, [](Writer& ww, const StreamDescriptor& s) {
        ww.text(s.stream_uid);
        // write_type returns nothing, which is why the chain is broken into separate statements
        // here.
        write_type(ww, s.type_ref);
        ww.text(s.encoding).map(s.metadata);
    });
    return std::move(w).finish();
}

Encoded encode_stream_sample(const StreamSample& s) {
    Writer w;
    w.text(s.stream_uid).text(s.encoding).map(s.metadata).u64(s.sequence).u64(s.timestamp_ns)
        .bytes(s.data);
    return std::move(w).finish();
}

Encoded encode_stream_subscription_status(const StreamSubscriptionStatus& s) {
    Writer w;
    w.boolean(s.accepted).boolean(s.subscribed).text(s.stream_uid).f32(s.max_rate_hz)
        .u32(s.max_payload_bytes).text(s.message);
    return std::move(w).finish();
}

Encoded encode_attachment_response(const AttachmentResponse& a) {
    Writer w;
    w.boolean(a.accepted).text(a.revision).texts(a.entity_uids).text(a.message);
    return std::move(w).finish();
}

Encoded encode_action_update(const ActionUpdate& u) {
    Writer w;
    // State and progress are written as given. A state of 0 or a progress of 101 encodes, and
    // decode_action_update refuses the result.
    w.byte(u.state).u16(u.code).byte(u.progress).text(u.detail);
    return std::move(w).finish();
}

Encoded encode_host_system(const HostSystemSample& h) {
    Writer w;
    w.u64(h.source_stamp_ns).f32(h.cpu_percent).f32(h.memory_percent).u32(h.sample_period_ms)
        .text(h.component_kind).texts(h.active_components);
    return std::move(w).finish();
}

std::optional<AttachmentRequest> decode_attachment_request(ByteSpan payload) {
    return decode_whole<AttachmentRequest>(payload, [](Reader& r, AttachmentRequest& a) {
        return r.text(a.revision) && r.texts(a.entity_uids);
    });
}

std::optional<StreamSubscription> decode_stream_subscription(ByteSpan payload) {
    return decode_whole<StreamSubscription>(payload, [](Reader& r, StreamSubscription& s) {
        return r.text(s.stream_uid) && r.f32(s.max_rate_hz) && r.u32(s.max_payload_bytes);
    });
}

}  // namespace tessnet_monitor::protocol
