/*
 * Turns the entity directory and attachment records into payload bytes and back. Each encode and
 * its decode must name the fields in the same order, since nothing in the payload labels them.
 * Uids and the state range are checked on reading; the encoders here pass them on unchecked.
 */
#include "libtessnet_ffi/wire/entity_directory.hpp"

#include "libtessnet_ffi/wire/identifiers.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::uint8_t kMaxEntityState = 3;

// One invalid uid fails the whole list and leaves `out` as it was. An empty list passes, and
// duplicates are kept.
bool read_uids(PayloadReader& r, std::vector<std::string>& out) {
    std::vector<std::string> uids;
    if (!r.texts(uids)) return false;
    for (const auto& uid : uids) {
        if (!valid_uid(uid)) return false;
    }
    out = std::move(uids);
    return true;
}

// The && chain reads in wire order and stops at the first failure, leaving e partly filled; the
// caller then drops the whole directory. State 3 passes, 4 does not.
bool read_entity(PayloadReader& r, EntityDescriptor& e) {
    return r.text(e.uid) && valid_uid(e.uid) && r.text(e.text_a) && r.text(e.text_b) &&
           r.text(e.text_c) && r.text_map(e.attributes) && r.texts(e.tags) && r.u8(e.state) &&
           e.state <= kMaxEntityState;
}

}  // namespace

Bytes encode(const EntityDirectory& directory) {
    PayloadWriter w;
    w.text(directory.uid).text(directory.text_a);
    w.list(directory.entities, [](PayloadWriter& out, const EntityDescriptor& e) {
        out.text(e.uid).text(e.text_a).text(e.text_b).text(e.text_c);
        out.text_map(e.attributes).texts(e.tags).u8(e.state);
    });
    return std::move(w).finish();
}

Bytes encode(const AttachmentRequest& request) {
    PayloadWriter w;
    w.text(request.operation).texts(request.entity_uids);
    return std::move(w).finish();
}

Bytes encode(const AttachmentResponse& response) {
    PayloadWriter w;
    w.flag(response.accepted).text(response.operation).texts(response.entity_uids);
    w.text(response.message);
    return std::move(w).finish();
}

bool decode(ByteSpan payload, EntityDirectory* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    EntityDirectory d;
    std::size_t count = 0;
    if (!r.text(d.uid) || !valid_uid(d.uid) || !r.text(d.text_a) || !r.count(count)) return false;
    // Entities are added one at a time rather than reserved from count, so a count larger than the
    // data ends at the first failed read without allocating for the rest.
    for (std::size_t i = 0; i < count; ++i) {
        if (!read_entity(r, d.entities.emplace_back())) return false;
    }
    // Bytes left after the last entity make the payload invalid.
    if (!r.at_end()) return false;
    *out = std::move(d);
    return true;
}

bool decode(ByteSpan payload, AttachmentRequest* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    AttachmentRequest request;
    // The operation may be any text the reader accepts; only the uids have a further check.
    if (!r.text(request.operation) || !read_uids(r, request.entity_uids) || !r.at_end()) {
        return false;
    }
    *out = std::move(request);
    return true;
}

bool decode(ByteSpan payload, AttachmentResponse* out) {
    if (out == nullptr) return false;
    PayloadReader r(payload);
    AttachmentResponse response;
    if (!r.flag(response.accepted) || !r.text(response.operation) ||
        !read_uids(r, response.entity_uids) || !r.text(response.message) || !r.at_end()) {
        return false;
    }
    *out = std::move(response);
    return true;
}

}  // namespace tessnet::v2
