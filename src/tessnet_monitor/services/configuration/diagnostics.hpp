#pragma once

// Reading a configuration reply: its type reference checked, its payload decoded under the
// connection's layout (upgraded from the legacy layout where that applies), and a
// diagnostic text for a reply that does not decode, naming its size and digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/configuration_layout.hpp"
#include "tessnet_monitor/services/configuration/legacy.hpp"
#include "tessnet_monitor/services/configuration/operations.hpp"

namespace tessnet_monitor::services::configuration::diagnostics {

template <class T>
using Decoded = boost::system::result<T, std::string>;
using model::ConfigurationLayout;

// Namespace "tessnet.core", major 2 and the expected name; the minor version is not read.
// The mismatch text names both references and the message's session, correlation and source.
std::optional<std::string> validate_type_ref(const tessnet::v2::Message& message, std::string_view expected_name);

// "invalid Wire v2 configuration response: code=..." with the payload's length and the
// first 8 bytes of its SHA-256 in hex.
std::string decode_error(const tessnet::v2::Message& message, std::string_view expected_name, std::uint16_t code);

// The reply of type Reply (its code is the message's operation). Legacy: the describe, get
// and patch replies are upgraded first. Unverified: decoded as is; a get reply that fails is
// tried once more upgraded. Current: decoded as is.
template <class Reply>
Decoded<Reply> decode_with_layout(const tessnet::v2::Message& message, ConfigurationLayout layout) {
    const auto op = operation_of_reply(message.operation);
    const std::string_view name = op ? op->reply_type : std::string_view();
    if (auto mismatch = validate_type_ref(message, name)) return std::move(*mismatch);
    const std::uint8_t code = message.operation;
    const bool layout_differs = code == 4 || code == 6 || code == 8;
    if (layout == ConfigurationLayout::legacy && layout_differs) {
        const auto upgraded = legacy::upgrade(code, message.payload);
        if (!upgraded) return decode_error(message, name, 6);
        auto reply = Reply::decode(*upgraded);
        if (!reply) return decode_error(message, name, reply.error().code);
        return std::move(*reply);
    }
    auto reply = Reply::decode(message.payload);
    if (reply) return std::move(*reply);
    if (layout == ConfigurationLayout::unverified && code == 6) {
        const auto upgraded = legacy::upgrade(code, message.payload);
        if (!upgraded) return decode_error(message, name, 6);
        auto again = Reply::decode(*upgraded);
        if (!again) return decode_error(message, name, again.error().code);
        return std::move(*again);
    }
    return decode_error(message, name, reply.error().code);
}

}  // namespace tessnet_monitor::services::configuration::diagnostics
