/*
 * Declares the entity directory and attachment messages as plain values, with an encode and decode
 * overload for each. Equality compares every field, lists in order, so a decoded record can be
 * checked directly against its source.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

// One managed entity. The library carries the texts, tags and state; endpoints give them
// their meaning.
struct EntityDescriptor {
    std::string uid;
    std::string text_a;
    std::string text_b;
    std::string text_c;
    TextMap attributes;
    std::vector<std::string> tags;
    std::uint8_t state = 0;  // 0..3 on the wire

    friend bool operator==(const EntityDescriptor&, const EntityDescriptor&) = default;
};

// Decoding checks the directory's own uid as well as each entity's, but not whether two entities
// share one.
struct EntityDirectory {
    std::string uid;
    std::string text_a;
    std::vector<EntityDescriptor> entities;

    friend bool operator==(const EntityDirectory&, const EntityDirectory&) = default;
};

struct AttachmentRequest {
    std::string operation;
    std::vector<std::string> entity_uids;

    friend bool operator==(const AttachmentRequest&, const AttachmentRequest&) = default;
};

struct AttachmentResponse {
    // Stays a refusal until someone sets it.
    bool accepted = false;
    std::string operation;
    std::vector<std::string> entity_uids;
    std::string message;

    friend bool operator==(const AttachmentResponse&, const AttachmentResponse&) = default;
};

Bytes encode(const EntityDirectory& directory);
Bytes encode(const AttachmentRequest& request);
Bytes encode(const AttachmentResponse& response);
// Returns false for a null `out`, a malformed field or trailing bytes. `*out` is assigned only
// after the whole payload has been read, so a failed decode leaves the caller's record unchanged.
bool decode(ByteSpan payload, EntityDirectory* out);
bool decode(ByteSpan payload, AttachmentRequest* out);
bool decode(ByteSpan payload, AttachmentResponse* out);

}  // namespace tessnet::v2
