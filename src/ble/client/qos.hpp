#pragma once

// The link's small quality-of-service layer: acknowledgements and the write that falls back
// from a write with response to one without.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central/central.hpp"
#include "ble/client/event_log.hpp"
#include "ble/protocol/requests.hpp"

namespace vantor::ble::client {

// Whom a link's events name. Shared and owned: an acknowledgement write that its wait gave
// up on runs on, possibly after its session is gone, so it keeps everything it uses.
struct LinkContext {
    std::string device_name;
    std::optional<std::int16_t> rssi;
    EventLog log;
};
using SharedLink = std::shared_ptr<const LinkContext>;

// Writes with response; on failure logs "qos.write.fallback" and writes the same bytes
// without response, whose outcome is the result. Takes its arguments by value, so the
// write owns them for as long as it runs.
central::Task<central::Expected<central::Done>> write_payload(std::shared_ptr<central::Peripheral> peripheral,
                                                              central::CharacteristicInfo characteristic,
                                                              std::string bytes, SharedLink link);

// The "link.ack" request of an acknowledged response: its id is the response's id.
std::string link_ack_bytes(std::string_view response_id, const protocol::LinkAck& ack);

central::Task<central::Expected<central::Done>> send_link_ack(std::shared_ptr<central::Peripheral> peripheral,
                                                              central::CharacteristicInfo characteristic,
                                                              std::string response_id, protocol::LinkAck ack,
                                                              SharedLink link);
central::Task<central::Expected<central::Done>> send_event_ack(std::shared_ptr<central::Peripheral> peripheral,
                                                               central::CharacteristicInfo characteristic,
                                                               std::string response_id, std::uint64_t response_seq,
                                                               SharedLink link);

// Whether a disconnect-time error says the link is already gone.
bool is_already_disconnected_error(std::string_view text);

}  // namespace vantor::ble::client
