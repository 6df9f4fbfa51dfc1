/*
 * Accepts or refuses identifier and type-name text, and decides whether a target selector
 * addresses a local endpoint. The uid checks read a 256-entry table filled at compile time, while
 * matching is plain string equality and runs no such check. The selector builders store what they
 * are given, so validity has to be tested separately with valid_uid.
 */
#include "libtessnet_ffi/wire/identifiers.hpp"

#include <algorithm>

namespace tessnet::v2 {
namespace {

constexpr std::size_t kMaxUidBytes = 128;
constexpr std::size_t kMaxTypeNameBytes = 256;

constexpr bool is_uid_byte(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

// Every received frame checks several identifiers: one look-up a byte, no branches.
struct UidBytes {
    // Indexed by byte value: entry 97 ('a') is true, entry 47 ('/') is false, and everything from
    // 128 up stays false, so non-ASCII text is refused.
    bool allowed[256] = {};
    constexpr UidBytes() {
        for (unsigned c = 0; c < 256; ++c) allowed[c] = is_uid_byte(static_cast<unsigned char>(c));
    }
};
constexpr UidBytes kUidBytes;

bool any_in(const std::vector<std::string>& wanted, const std::vector<std::string>& local) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& uid) {
        return std::find(local.begin(), local.end(), uid) != local.end();
    });
}

}  // namespace

bool valid_uid(std::string_view text) noexcept {
    if (text.empty() || text.size() > kMaxUidBytes) return false;
    bool all = true;
    // The cast keeps the index in 0..255: where char is signed, 0xC3 would otherwise index entry
    // -61.
    for (const char c : text) all &= kUidBytes.allowed[static_cast<unsigned char>(c)];
    return all;
}

bool valid_profile_id(std::string_view text) noexcept { return valid_uid(text); }

bool valid_type_ref(std::string_view ns, std::uint16_t major, std::string_view name) noexcept {
    // The name has only a length limit, so spaces and non-ASCII bytes pass.
    return valid_uid(ns) && !name.empty() && name.size() <= kMaxTypeNameBytes && major != 0;
}

bool valid_type_ref(const TypeRef& type) noexcept {
    return valid_type_ref(type.ns, type.major, type.name);
}

TargetSelector TargetSelector::broadcast() { return {}; }

TargetSelector TargetSelector::endpoint(std::string uid) {
    return {TargetKind::endpoint, {std::move(uid)}};
}

TargetSelector TargetSelector::entity(std::string uid) {
    return {TargetKind::entity, {std::move(uid)}};
}

TargetSelector TargetSelector::group(std::string group_id) {
    return {TargetKind::group, {std::move(group_id)}};
}

bool TargetSelector::matches(std::string_view local_endpoint_uid,
                             const std::vector<std::string>& local_entity_uids,
                             const std::vector<std::string>& local_group_ids) const noexcept {
    // Broadcast is settled first because an empty list means a match here, while for the other
    // kinds the next check makes it a refusal.
    if (kind == TargetKind::broadcast) return uids.empty();
    if (uids.empty()) return false;
    switch (kind) {
        case TargetKind::endpoint:
            return std::any_of(uids.begin(), uids.end(),
                               [&](const std::string& uid) { return uid == local_endpoint_uid; });
        case TargetKind::entity:
            return any_in(uids, local_entity_uids);
        case TargetKind::group:
            return any_in(uids, local_group_ids);
        case TargetKind::broadcast:
            break;
    }
    return false;
}

}  // namespace tessnet::v2
