/*
 * Sends payloads and acknowledgements to a peripheral. An event acknowledgement is built as a link
 * acknowledgement, which is encoded and goes out through write_payload, so it gets the same
 * fallback as any other write.
 */
#include "ble/client/qos.hpp"

#include "text/ascii.hpp"

namespace vantor::ble::client {

using central::Done;
using central::Expected;
using central::Task;

Task<Expected<Done>> write_payload(std::shared_ptr<central::Peripheral> peripheral,
                                   central::CharacteristicInfo characteristic, std::string bytes, SharedLink link) {
    // The bytes are not moved here, because the second attempt needs them again.
    auto first = co_await peripheral->write(characteristic, bytes, central::WriteType::with_response);
    if (first) co_return Done{};
    // Logged before the retry, since the first error is not returned: the caller sees only the
    // second write's outcome.
    link->log.write("qos.write.fallback", link->device_name, link->rssi, {{"error", first.error().text}});
    co_return co_await peripheral->write(characteristic, std::move(bytes), central::WriteType::without_response);
}

std::string link_ack_bytes(std::string_view response_id, const protocol::LinkAck& ack) {
    return protocol::encode_request(protocol::CommandRequest::make(std::string(response_id), {ack}));
}

// Calls that take arguments by value are made as a statement first, then awaited (gcc 12
// destroys temporaries of a co_await operand twice).
Task<Expected<Done>> send_link_ack(std::shared_ptr<central::Peripheral> peripheral,
                                   central::CharacteristicInfo characteristic, std::string response_id,
                                   protocol::LinkAck ack, SharedLink link) {
    // Encoding happens before the write starts, so both attempts send identical text.
    auto write = write_payload(std::move(peripheral), std::move(characteristic), link_ack_bytes(response_id, ack),
                               std::move(link));
    co_return co_await std::move(write);
}

Task<Expected<Done>> send_event_ack(std::shared_ptr<central::Peripheral> peripheral,
                                    central::CharacteristicInfo characteristic, std::string response_id,
                                    std::uint64_t response_seq, SharedLink link) {
    // An event acknowledgement covers the whole response, so the chunk index is left as nullopt.
    auto ack = send_link_ack(std::move(peripheral), std::move(characteristic), std::move(response_id),
                             protocol::LinkAck{protocol::AckType::event, response_seq, std::nullopt}, std::move(link));
    co_return co_await std::move(ack);
}

// Matches by wording, ignoring ASCII case and any text around it: "Device Not Connected" is
// recognised through "not connected". A back end that words this differently needs its phrase
// added here.
bool is_already_disconnected_error(std::string_view text) {
    const std::string lower = vantor::text::ascii_lower(text);
    return lower.find("not connected") != std::string::npos ||
           lower.find("already disconnected") != std::string::npos ||
           lower.find("peripheral disconnected") != std::string::npos;
}

}  // namespace vantor::ble::client
