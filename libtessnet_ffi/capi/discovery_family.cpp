// The discovery family of the C interface: query encoding into a caller buffer, reply
// decoding into a heap handle, and read-only accessors over it.
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "libtessnet_ffi/discovery/discovery_datagrams.hpp"
#include "libtessnet_ffi/wire/error_code.hpp"
#include "tessnet_v2.h"

// Completes the type the C header only declares, so C callers can hold a pointer but not look
// inside. The accessors' views point into this advertisement, so it must stay unchanged from
// decode to destroy.
struct tessnet_v2_discovery_advertisement {
    tessnet::v2::DiscoveryAdvertisement advertisement;
};

namespace {

using tessnet::v2::DiscoveryAdvertisement;
using tessnet::v2::DiscoveryEntitySummary;
using tessnet::v2::ErrorCode;
using tessnet::v2::TextMap;
using tessnet::v2::to_u16;
using Handle = tessnet_v2_discovery_advertisement_t;

// Marks a missing handle or entry. It differs from an empty text, because std::string::data() is
// never null.
constexpr tessnet_v2_string_view_t kNullView{nullptr, 0};

// A null pointer is the empty key, whatever the size says.
std::string key_text(tessnet_v2_string_view_t key) {
    // The null test has to come first: building a std::string from a null pointer with a nonzero
    // size is undefined. Otherwise exactly key.size bytes are copied, zero bytes included.
    return key.data == nullptr ? std::string() : std::string(key.data, key.size);
}

// Borrows the string's storage, so text has to belong to a live handle; a temporary would leave
// the view dangling.
tessnet_v2_string_view_t view_of(const std::string& text) { return {text.data(), text.size()}; }

// Does the handle and range check for the three entity accessors, which then need to test the
// result only for null.
const DiscoveryEntitySummary* entity_of(const Handle* handle, std::size_t index) {
    if (handle == nullptr || index >= handle->advertisement.entities.size()) return nullptr;
    return &handle->advertisement.entities[index];
}

// Serves both the endpoint's and an entity's attributes. The index counts in the map's iteration
// order, so the header's promise of ascending keys rests on that order. Both tests run before the
// first write, which leaves out untouched on a 0 answer.
std::uint8_t attribute_at(const TextMap& map, std::size_t index,
                          tessnet_v2_discovery_attribute_view_t* out) {
    if (out == nullptr || index >= map.size()) return 0;
    const auto entry = std::next(map.begin(), static_cast<std::ptrdiff_t>(index));
    out->key = view_of(entry->first);
    out->value = view_of(entry->second);
    return 1;
}

}  // namespace

extern "C" {

TESSNET_V2_API uint16_t tessnet_v2_discovery_encode_query(uint64_t query_id, uint16_t parameter,
                                                          uint8_t version,
                                                          tessnet_v2_string_view_t key,
                                                          uint8_t* buffer, size_t capacity,
                                                          size_t* out_length) {
    // The later refusals report a length through this pointer, so it is checked first.
    if (out_length == nullptr) return to_u16(ErrorCode::invalid_argument);
    try {
        const auto datagram =
            tessnet::v2::encode_discovery_query({query_id, parameter, version}, key_text(key));
        *out_length = datagram.size();
        // An empty datagram means the query was refused. Testing it before the buffer gives
        // encode_error with length 0 even to a caller that passes no buffer.
        if (datagram.empty()) return to_u16(ErrorCode::encode_error);
        // The length is already stored, so a call with a null buffer works as a size request: for
        // a 22-byte datagram and capacity 21 the caller gets invalid_argument and 22, and can call
        // again.
        if (buffer == nullptr || capacity < datagram.size()) {
            return to_u16(ErrorCode::invalid_argument);
        }
        std::memcpy(buffer, datagram.data(), datagram.size());
        return to_u16(ErrorCode::ok);
    } catch (...) {
        // Only memory exhaustion gets here; it must not unwind into C.
        return to_u16(ErrorCode::internal);
    }
}

TESSNET_V2_API Handle* tessnet_v2_discovery_decode_reply(tessnet_v2_bytes_view_t datagram,
                                                         tessnet_v2_string_view_t key,
                                                         uint64_t expected_query_id) {
    if (datagram.data == nullptr || datagram.size == 0) return nullptr;
    try {
        // The unique_ptr frees the handle if decoding fails or throws; release() below hands it to
        // the caller only on success.
        auto handle = std::make_unique<Handle>();
        if (!tessnet::v2::decode_discovery_reply({datagram.data, datagram.size}, key_text(key),
                                                 expected_query_id, &handle->advertisement)) {
            return nullptr;
        }
        return handle.release();
    } catch (...) {
        // Memory exhaustion looks the same to the caller as a refused datagram: null.
        return nullptr;
    }
}

TESSNET_V2_API void tessnet_v2_discovery_advertisement_destroy(Handle* advertisement) {
    // Ends the life of all views taken from the handle. Null is fine for delete, but a second call
    // with the same pointer would be a double free.
    delete advertisement;
}

TESSNET_V2_API tessnet_v2_string_view_t tessnet_v2_discovery_endpoint_uid(const Handle* h) {
    return h == nullptr ? kNullView : view_of(h->advertisement.endpoint_uid);
}

TESSNET_V2_API tessnet_v2_string_view_t tessnet_v2_discovery_display_name(const Handle* h) {
    return h == nullptr ? kNullView : view_of(h->advertisement.display_name);
}

TESSNET_V2_API uint16_t tessnet_v2_discovery_tcp_port(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.tcp_port;
}

TESSNET_V2_API uint64_t tessnet_v2_discovery_started_at_ms(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.started_at_ms;
}

TESSNET_V2_API uint64_t tessnet_v2_discovery_sequence(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.sequence;
}

TESSNET_V2_API size_t tessnet_v2_discovery_capability_count(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.capabilities.size();
}

TESSNET_V2_API tessnet_v2_string_view_t tessnet_v2_discovery_capability_at(const Handle* h,
                                                                           size_t index) {
    if (h == nullptr || index >= h->advertisement.capabilities.size()) return kNullView;
    return view_of(h->advertisement.capabilities[index]);
}

TESSNET_V2_API size_t tessnet_v2_discovery_profile_count(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.profiles.size();
}

TESSNET_V2_API uint8_t tessnet_v2_discovery_profile_at(const Handle* h, size_t index,
                                                       tessnet_v2_profile_view_t* out) {
    // All tests come before the first write, so a 0 answer leaves the record as it was; id and
    // label are borrowed from the handle.
    if (h == nullptr || out == nullptr || index >= h->advertisement.profiles.size()) return 0;
    const auto& profile = h->advertisement.profiles[index];
    out->id = view_of(profile.id);
    out->major = profile.major;
    out->minor = profile.minor;
    out->label = view_of(profile.label);
    return 1;
}

TESSNET_V2_API size_t tessnet_v2_discovery_attribute_count(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.attributes.size();
}

TESSNET_V2_API uint8_t tessnet_v2_discovery_attribute_at(
    const Handle* h, size_t index, tessnet_v2_discovery_attribute_view_t* out) {
    // Only the handle is tested here; attribute_at tests out and index.
    return h == nullptr ? 0 : attribute_at(h->advertisement.attributes, index, out);
}

TESSNET_V2_API size_t tessnet_v2_discovery_entity_count(const Handle* h) {
    return h == nullptr ? 0 : h->advertisement.entities.size();
}

TESSNET_V2_API uint8_t tessnet_v2_discovery_entity_at(const Handle* h, size_t index,
                                                      tessnet_v2_discovery_entity_view_t* out) {
    const auto* entity = entity_of(h, index);
    if (entity == nullptr || out == nullptr) return 0;
    // Field by field: the padding after entity_kind is the caller's and stays as it was.
    out->entity_uid = view_of(entity->entity_uid);
    out->agent_type = view_of(entity->agent_type);
    out->display_name = view_of(entity->display_name);
    out->entity_kind = entity->entity_kind;
    out->agent_id = entity->agent_id;
    return 1;
}

TESSNET_V2_API size_t tessnet_v2_discovery_entity_attribute_count(const Handle* h,
                                                                  size_t entity_index) {
    const auto* entity = entity_of(h, entity_index);
    // An entity that is out of range and one without attributes both count 0.
    return entity == nullptr ? 0 : entity->attributes.size();
}

TESSNET_V2_API uint8_t tessnet_v2_discovery_entity_attribute_at(
    const Handle* h, size_t entity_index, size_t attribute_index,
    tessnet_v2_discovery_attribute_view_t* out) {
    const auto* entity = entity_of(h, entity_index);
    return entity == nullptr ? 0 : attribute_at(entity->attributes, attribute_index, out);
}

}  // extern "C"
