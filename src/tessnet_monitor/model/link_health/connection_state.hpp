#pragma once

// The two enumerations that a connection's liveness is reported in. Their texts are what
// the snapshots write; the numbers are the one-byte values kept in the contexts.

#include <cstdint>
#include <string_view>

#include "record/record.hpp"

namespace tessnet_monitor::model {

enum class ConnectionState : std::uint8_t {
    handshaking = 0,
    authenticated = 1,
    negotiated = 2,
    verifying = 3,
    active = 4,
    interrupted = 5,
    disconnected = 6,
    invalid = 7,
    lost = 8,
};

// Why the last liveness verdict was reached. `none` is restored by valid inbound traffic
// on an active connection.
enum class LivenessCause : std::uint8_t {
    none = 0,
    inbound_timeout = 1,
    link_down = 2,
    session_lost = 3,
    probe_send_failure = 4,
    manual_disconnect = 5,
};

constexpr auto describe(vantor::record::type_tag<ConnectionState>) {
    return vantor::record::enumeration<ConnectionState>(
        "ConnectionState", "HANDSHAKING", "AUTHENTICATED", "NEGOTIATED", "VERIFYING", "ACTIVE",
        "INTERRUPTED", "DISCONNECTED", "INVALID", "LOST");
}

constexpr auto describe(vantor::record::type_tag<LivenessCause>) {
    return vantor::record::enumeration<LivenessCause>("LivenessCause", "NONE", "INBOUND_TIMEOUT",
                                                      "LINK_DOWN", "SESSION_LOST",
                                                      "PROBE_SEND_FAILURE", "MANUAL_DISCONNECT");
}

// The text a snapshot writes; a value outside the enumeration (only a corrupted byte can
// make one) reads as the empty text.
std::string_view text_of(ConnectionState state) noexcept;
std::string_view text_of(LivenessCause cause) noexcept;

}  // namespace tessnet_monitor::model
