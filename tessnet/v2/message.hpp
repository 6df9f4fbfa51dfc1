#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessnet/v2/type_ref.hpp"

namespace tessnet::v2 {

// A connected remote endpoint as the library reports it. Only `id` ("tcp://" address ":"
// port, "#lossy" appended for a lossy lane) ever goes back into the library.
struct Peer {
    std::string id;
    std::string address;
    std::uint16_t port = 0;

    friend bool operator==(const Peer&, const Peer&) = default;
};

// Whom a message addresses. The kind numbers are the library's selector kinds.
struct Target {
    enum class Kind : std::uint8_t { endpoint = 1, entity = 2, group = 3, broadcast = 4 };

    Kind kind = Kind::broadcast;
    std::vector<std::string> uids;  // always empty for broadcast

    static Target endpoint(std::vector<std::string> uids) { return {Kind::endpoint, std::move(uids)}; }
    static Target entity(std::vector<std::string> uids) { return {Kind::entity, std::move(uids)}; }
    static Target group(std::vector<std::string> uids) { return {Kind::group, std::move(uids)}; }
    static Target broadcast() { return {}; }

    friend bool operator==(const Target&, const Target&) = default;
};

// The identifiers of a published message.
struct MessageHandle {
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;

    friend bool operator==(const MessageHandle&, const MessageHandle&) = default;
};

// An owned copy of one received envelope. The family is not kept: it chose the Event kind.
struct Message {
    Target target;
    std::string peer_id;
    std::string source_uid;
    std::string channel;
    TypeRef type_ref;
    std::vector<std::uint8_t> payload;
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;  // 0 when the message answers nothing
    std::uint64_t timestamp_ms = 0;
    std::uint32_t ttl_ms = 0;
    std::uint8_t operation = 0;
    std::uint8_t qos = 0;

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace tessnet::v2
