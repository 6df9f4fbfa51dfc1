#pragma once

// The link's small quality-of-service layer: acknowledgements and the write that falls back
// from a write with response to one without.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central/central.hpp"
#include "ble/client/event_log.hpp"
#include "ble/protocol/requests.hpp"

namespace vantor::ble::client {

struct LinkContext {
    std::string_view device_name;
    std::optional<std::int16_t> rssi;
    const EventLog& log;
};

// Writes with response; on failure logs "qos.write.fallback" and writes the same bytes
// without response, whose outcome is the result.
central::Task<central::Expected<central::Done>> write_payload(central::Peripheral& peripheral,
                                                              const central::CharacteristicInfo& characteristic,
                                                              std::string bytes, LinkContext link);

// The "link.ack" request of an acknowledged response: its id is the response's id.
std::string link_ack_bytes(std::string_view response_id, const protocol::LinkAck& ack);

central::Task<central::Expected<central::Done>> send_link_ack(central::Peripheral& peripheral,
                                                              const central::CharacteristicInfo& characteristic,
                                                              std::string_view response_id, protocol::LinkAck ack,
                                                              LinkContext link);
central::Task<central::Expected<central::Done>> send_event_ack(central::Peripheral& peripheral,
                                                               const central::CharacteristicInfo& characteristic,
                                                               std::string_view response_id, std::uint64_t response_seq,
                                                               LinkContext link);

// Whether a disconnect-time error says the link is already gone.
bool is_already_disconnected_error(std::string_view text);

}  // namespace vantor::ble::client
