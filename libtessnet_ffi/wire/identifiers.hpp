#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessnet::v2 {

// Endpoint, entity and group uids, profile ids and type namespaces: 1..128 bytes of
// ASCII letters, digits and "-", ".", ":", "_". Comparison elsewhere is exact.
bool valid_uid(std::string_view text) noexcept;
bool valid_profile_id(std::string_view text) noexcept;

struct TypeRef {
    std::string ns;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::string name;

    friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

// The namespace must be an identifier, the name 1..256 bytes of anything, major non-zero.
bool valid_type_ref(const TypeRef& type) noexcept;
bool valid_type_ref(std::string_view ns, std::uint16_t major, std::string_view name) noexcept;

enum class TargetKind : std::uint8_t {
    endpoint = 1,
    entity = 2,
    group = 3,
    broadcast = 4,
};

struct TargetSelector {
    TargetKind kind = TargetKind::broadcast;
    std::vector<std::string> uids;

    static TargetSelector broadcast();
    static TargetSelector endpoint(std::string uid);
    static TargetSelector entity(std::string uid);
    static TargetSelector group(std::string group_id);

    // Whether this selector addresses an endpoint with the given identity. A broadcast
    // selector that carries uids addresses nobody.
    bool matches(std::string_view local_endpoint_uid,
                 const std::vector<std::string>& local_entity_uids,
                 const std::vector<std::string>& local_group_ids) const noexcept;

    friend bool operator==(const TargetSelector&, const TargetSelector&) = default;
};

}  // namespace tessnet::v2
