#pragma once

// Which catalog stream carries a vehicle's localization, and in which form: the vehicle's
// own LocalizationState 2.9, or raw odometry frames (OdomState 2.9, or the legacy 2.0) of
// the shipment localization stack. Chosen once per session from the catalog, confirmed by
// every later catalog of that session, and used to accept only the samples that match.

#include <cstdint>
#include <span>
#include <string>

#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::shipment_compat {

enum Contract : std::uint8_t {
    kLocalizationState = 0,  // LocalizationState 2.9
    kOdomState = 1,          // OdomState 2.9
    kLegacyOdomState = 2,    // OdomState 2.0
    kNoContract = 255,
};

struct Selection {
    std::string stream_uid;  // empty when nothing was chosen
    std::uint64_t session_id = 0;
    bool accepted = false;
    std::uint8_t contract = kNoContract;

    // The sample of `stream_uid` carried by `type_ref` on session `session_id` is the chosen
    // stream in the chosen form.
    bool accepts(std::uint64_t session_id, const std::string& stream_uid, const std::string& encoding,
                 const tessnet::v2::TypeRef& type_ref) const;

    bool operator==(const Selection&) const = default;
};

using Descriptors = std::span<const protocol::StreamDescriptor>;

// The stream belongs to the entity for that contract: a foreign "owner.entity_uid" never
// does; the entity's own stream name does; otherwise only a LocalizationState stream that
// names the entity as its owner.
bool owned(const protocol::StreamDescriptor& descriptor, const std::string& entity_uid, std::uint8_t contract);

// One localization stream wins over odometry; two or more choose nothing, without falling
// back to odometry.
Selection select(std::uint64_t session_id, const std::string& entity_uid, Descriptors descriptors);

// A later catalog of the same session: an accepted selection stays so only while its stream
// is listed exactly once, with the contract's type. Never accepts again.
void refresh(Selection& selection, const std::string& entity_uid, Descriptors descriptors);

}  // namespace tessnet_monitor::shipment_compat
