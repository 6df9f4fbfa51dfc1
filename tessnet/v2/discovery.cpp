/*
 * Wraps the library's C calls for discovery datagrams. A query is encoded into a local buffer and
 * cut to its real length. A reply is decoded into a library handle, whose texts, numbers and
 * nested lists are copied into an owned DiscoveryAdvertisement before the handle is destroyed on
 * return. Neither function keeps state, so the caller must hold on to the nonce and key to match a
 * reply to its query.
 */
#include "tessnet/v2/discovery.hpp"

#include <memory>

#include "tessnet/v2/c_text.hpp"
#include "tessnet/v2/sys.hpp"

namespace tessnet::v2 {

namespace {

using Handle = tessnet_v2_discovery_advertisement_t;

// Lets unique_ptr free the handle on every way out, also when a copy below throws.
struct Destroy {
    void operator()(Handle* h) const noexcept { tessnet_v2_discovery_advertisement_destroy(h); }
};

}  // namespace

std::vector<std::uint8_t> encode_discovery_query(std::uint64_t nonce, std::uint16_t field, std::uint8_t version,
                                                 std::string_view key) {
    // 64 bytes is the room offered, not the size sent: if the library reports a length of 40, the
    // resize below leaves 40.
    std::vector<std::uint8_t> buffer(64);
    std::size_t length = 0;
    if (tessnet_v2_discovery_encode_query(nonce, field, version, view_of(key), buffer.data(), buffer.size(),
                                          &length) != 0) {
        return {};
    }
    buffer.resize(length);
    return buffer;
}

std::optional<DiscoveryAdvertisement> decode_discovery_reply(std::span<const std::uint8_t> datagram,
                                                             std::string_view key, std::uint64_t nonce) {
    std::unique_ptr<Handle, Destroy> h(
        tessnet_v2_discovery_decode_reply({datagram.data(), datagram.size()}, view_of(key), nonce));
    if (!h) return std::nullopt;
    DiscoveryAdvertisement a;
    a.endpoint_uid = copy_string(tessnet_v2_discovery_endpoint_uid(h.get()));
    a.display_name = copy_string(tessnet_v2_discovery_display_name(h.get()));
    a.tcp_port = tessnet_v2_discovery_tcp_port(h.get());
    a.started_at_ms = tessnet_v2_discovery_started_at_ms(h.get());
    a.sequence = tessnet_v2_discovery_sequence(h.get());
    for (std::size_t i = 0, n = tessnet_v2_discovery_capability_count(h.get()); i < n; ++i) {
        a.capabilities.push_back(copy_string(tessnet_v2_discovery_capability_at(h.get(), i)));
    }
    for (std::size_t i = 0, n = tessnet_v2_discovery_attribute_count(h.get()); i < n; ++i) {
        tessnet_v2_discovery_attribute_view_t attribute{};
        // Zero means no entry here, whereas it means success for encode_query above. One such
        // entry is skipped without giving up the reply.
        if (tessnet_v2_discovery_attribute_at(h.get(), i, &attribute) == 0) continue;
        // emplace keeps the first value when a key comes twice.
        a.attributes.emplace(copy_string(attribute.key), copy_string(attribute.value));
    }
    for (std::size_t i = 0, n = tessnet_v2_discovery_entity_count(h.get()); i < n; ++i) {
        tessnet_v2_discovery_entity_view_t view{};
        if (tessnet_v2_discovery_entity_at(h.get(), i, &view) == 0) continue;
        DiscoveryAdvertisedEntity e{copy_string(view.entity_uid), copy_string(view.agent_type),
                                    copy_string(view.display_name), view.agent_id, {}};
        // i is the library's index, not the position in a.entities; the two differ once an entity
        // was skipped.
        for (std::size_t j = 0, m = tessnet_v2_discovery_entity_attribute_count(h.get(), i); j < m; ++j) {
            tessnet_v2_discovery_attribute_view_t attribute{};
            if (tessnet_v2_discovery_entity_attribute_at(h.get(), i, j, &attribute) == 0) continue;
            e.attributes.emplace(copy_string(attribute.key), copy_string(attribute.value));
        }
        a.entities.push_back(std::move(e));
    }
    return a;
}

}  // namespace tessnet::v2
