/*
 * Settles which catalog stream stands for a vehicle's localization and then holds later catalogs
 * and samples to that choice. select counts the candidates and fixes a contract number, row_of
 * turns that number into an exact type name and minor, and both descriptors (through passes) and
 * samples (through Selection::accepts) are compared with that row. refresh can only clear the
 * accepted flag, so a dropped selection needs a new select.
 */
#include "tessnet_monitor/shipment_compat/selection.hpp"

#include <optional>

namespace tessnet_monitor::shipment_compat {

namespace {

constexpr const char* kNamespace = "com.kestrane.vantor";
constexpr const char* kEncoding = "protobuf";
constexpr std::uint16_t kMajor = 2;

struct ContractRow {
    const char* type_name;
    std::uint16_t minor;
    const char* stream_name;
};

// kNoContract and any unlisted number give nullopt, which makes passes and Selection::accepts
// answer false.
std::optional<ContractRow> row_of(std::uint8_t contract) {
    switch (contract) {
        case kLocalizationState: return ContractRow{"LocalizationState", 9, "localization"};
        case kOdomState: return ContractRow{"OdomState", 9, "odom_state"};
        case kLegacyOdomState: return ContractRow{"OdomState", 0, "odom_state"};
        default: return std::nullopt;
    }
}

// The minor must be equal, not merely high enough: 2.8 fails a row that wants 2.9, and so would
// 2.10.
bool type_matches(const tessnet::v2::TypeRef& type, const ContractRow& row) {
    return type.ns == kNamespace && type.major == kMajor && type.minor == row.minor && type.name == row.type_name;
}

// Points into the descriptor's own metadata, so it is valid only while that descriptor is. Null
// means the key is absent; an empty value is an owner like any other and is compared as such.
const std::string* owner_of(const protocol::StreamDescriptor& descriptor) {
    const auto found = descriptor.metadata.find("owner.entity_uid");
    return found == descriptor.metadata.end() ? nullptr : &found->second;
}

bool passes(const protocol::StreamDescriptor& descriptor, const std::string& entity_uid, std::uint8_t contract) {
    const auto row = row_of(contract);
    return row && owned(descriptor, entity_uid, contract) && descriptor.encoding == kEncoding &&
           type_matches(descriptor.type_ref, *row);
}

}  // namespace

bool owned(const protocol::StreamDescriptor& descriptor, const std::string& entity_uid, std::uint8_t contract) {
    const std::string* owner = owner_of(descriptor);
    // Tested before the name, so a stream called "uav1.localization" is still refused to uav1 when
    // its metadata names uav2.
    if (owner != nullptr && *owner != entity_uid) return false;
    const bool localization = contract == kLocalizationState;
    if (descriptor.stream_uid == entity_uid + (localization ? ".localization" : ".odom_state")) return true;
    if (!localization) return false;
    // A foreign owner has already returned, so an owner present here is the entity itself.
    return owner != nullptr;
}

Selection select(std::uint64_t session_id, const std::string& entity_uid, Descriptors descriptors) {
    const protocol::StreamDescriptor* chosen = nullptr;
    std::uint8_t contract = kNoContract;
    std::size_t localization = 0;
    for (const auto& d : descriptors) {
        // The entity's own stream name counts even with a foreign owner or a wrong type. Such a
        // stream blocks the fall back to odometry, and passes then refuses it at the end.
        if (d.stream_uid == entity_uid + ".localization" ||
            (owned(d, entity_uid, kLocalizationState) && d.type_ref.name == "LocalizationState")) {
            ++localization;
            chosen = &d;
        }
    }
    if (localization == 1) {
        contract = kLocalizationState;
    } else if (localization == 0) {
        std::size_t odometry = 0;
        for (const auto& d : descriptors) {
            if (!owned(d, entity_uid, kOdomState)) continue;
            ++odometry;
            chosen = &d;
        }
        // Any minor but 0 is tried as kOdomState; a 2.5 stream gets that contract here and fails
        // in passes, whose row wants 9.
        if (odometry == 1) contract = chosen->type_ref.minor == 0 ? kLegacyOdomState : kOdomState;
    }
    // A contract is set only when exactly one candidate was counted, so chosen is not null once
    // the first test lets passes run.
    if (contract == kNoContract || !passes(*chosen, entity_uid, contract)) return {{}, session_id, false, kNoContract};
    return {chosen->stream_uid, session_id, true, contract};
}

void refresh(Selection& selection, const std::string& entity_uid, Descriptors descriptors) {
    if (!selection.accepted) return;
    const protocol::StreamDescriptor* listed = nullptr;
    std::size_t count = 0;
    for (const auto& d : descriptors) {
        if (d.stream_uid != selection.stream_uid) continue;
        ++count;
        listed = &d;
    }
    // The count goes first because listed is null when the stream is gone. The contract is not
    // chosen anew: a legacy 2.0 stream relisted as 2.9 loses its acceptance.
    selection.accepted = count == 1 && passes(*listed, entity_uid, selection.contract);
}

bool Selection::accepts(std::uint64_t session, const std::string& uid, const std::string& encoding,
                        const tessnet::v2::TypeRef& type_ref) const {
    const auto row = row_of(contract);
    return session == session_id && accepted && uid == stream_uid && encoding == kEncoding && row &&
           type_matches(type_ref, *row);
}

}  // namespace tessnet_monitor::shipment_compat
