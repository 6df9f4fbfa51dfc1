#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/session_info.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

// The identity of a published message.
struct MessageHandle {
    std::uint64_t session_id = 0;
    std::uint64_t message_id = 0;
    std::uint64_t correlation_id = 0;
};

enum class RuntimeEventKind : std::uint8_t {
    none = 0,
    message = 1,
    peer_link = 2,
    session = 3,
    error = 4,
};

// One observation handed to subscribers. Producers start from a default event and fill
// only the members of their kind.
struct RuntimeEvent {
    RuntimeEventKind kind = RuntimeEventKind::none;
    Peer peer;
    // A received message's envelope leaves its payload where it arrived: `envelope.payload`
    // stays empty (its length in `payload_length`) and `borrowed_payload` points into the
    // connection's receive buffer, valid only during the call. message_payload() gives the
    // payload either way; owned() is a copy that keeps it.
    Envelope envelope;
    ByteSpan borrowed_payload;
    SessionInfo session;
    std::uint16_t error_code = 0;
    std::string error_text;
    bool link_up = false;

    ByteSpan message_payload() const noexcept {
        return borrowed_payload.empty() ? ByteSpan(envelope.payload) : borrowed_payload;
    }

    RuntimeEvent owned() const {
        RuntimeEvent copy = *this;
        if (!borrowed_payload.empty()) {
            copy.envelope.payload.assign(borrowed_payload.begin(), borrowed_payload.end());
            copy.borrowed_payload = {};
        }
        return copy;
    }
};

using EventCallback = std::function<void(const RuntimeEvent&)>;

}  // namespace tessnet::v2
