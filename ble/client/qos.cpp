/*
 * Builds acknowledgement requests and sends them to a BLE peripheral: an event ack becomes a link
 * ack, is encoded to bytes, and goes through the write with its fallback, whose outcome passes
 * back up unchanged.
 */
#include "ble/client/qos.hpp"

namespace vantor::ble::client {

using central::Done;
using central::Expected;
using central::Task;

// The coroutine keeps only references to the peripheral, characteristic and log, and a view of the
// device name, so all must outlive the task.
Task<Expected<Done>> write_payload(central::Peripheral& peripheral, const central::CharacteristicInfo& characteristic,
                                   std::string bytes, LinkContext link) {
    // Copied, not moved, because the fallback needs the same bytes again.
    auto first = co_await peripheral.write(characteristic, bytes, central::WriteType::with_response);
    if (first) co_return Done{};
    link.log.write("qos.write.fallback", link.device_name, link.rssi, {{"error", first.error().text}});
    // Success here carries no confirmation from the peripheral.
    co_return co_await peripheral.write(characteristic, std::move(bytes), central::WriteType::without_response);
}

std::string link_ack_bytes(std::string_view response_id, const protocol::LinkAck& ack) {
    return protocol::encode_request(protocol::CommandRequest::make(std::string(response_id), {ack}));
}

Task<Expected<Done>> send_link_ack(central::Peripheral& peripheral, const central::CharacteristicInfo& characteristic,
                                   std::string_view response_id, protocol::LinkAck ack, LinkContext link) {
    co_return co_await write_payload(peripheral, characteristic, link_ack_bytes(response_id, ack), link);
}

Task<Expected<Done>> send_event_ack(central::Peripheral& peripheral, const central::CharacteristicInfo& characteristic,
                                    std::string_view response_id, std::uint64_t response_seq, LinkContext link) {
    co_return co_await send_link_ack(peripheral, characteristic, response_id,
                                     protocol::LinkAck{protocol::AckType::event, response_seq, std::nullopt}, link);
}

bool is_already_disconnected_error(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Lowers ASCII letters only, whatever the locale: 'N' is 78 - 65 + 97 = 110, 'n'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Matches anywhere in the text, so "Error: Not Connected" counts, while "disconnected" alone
    // or an empty text does not.
    return lower.find("not connected") != std::string::npos ||
           lower.find("already disconnected") != std::string::npos ||
           lower.find("peripheral disconnected") != std::string::npos;
}

}  // namespace vantor::ble::client
