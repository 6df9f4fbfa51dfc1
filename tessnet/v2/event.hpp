#pragma once

// What receivers of the runtime's event channel get: an owned copy of one library event.

#include <cstdint>
#include <string>
#include <variant>

#include "tessnet/v2/message.hpp"

namespace tessnet::v2 {

namespace event {

// Messages, one kind per message family.
struct Stream { Message message; friend bool operator==(const Stream&, const Stream&) = default; };
struct Action { Message message; friend bool operator==(const Action&, const Action&) = default; };
struct Rpc { Message message; friend bool operator==(const Rpc&, const Rpc&) = default; };
struct Authority {
    Message message;
    friend bool operator==(const Authority&, const Authority&) = default;
};
struct EntityDirectory {
    Message message;
    friend bool operator==(const EntityDirectory&, const EntityDirectory&) = default;
};
struct Configuration {
    Message message;
    friend bool operator==(const Configuration&, const Configuration&) = default;
};
struct Log { Message message; friend bool operator==(const Log&, const Log&) = default; };
struct Media { Message message; friend bool operator==(const Media&, const Media&) = default; };

// The library's session state code, passed on as it is: 1 hello exchanged,
// 2 authenticated, 3 profiles exchanged, 4 active, 5 failed or rejected (6 closed).
struct Session {
    std::string peer_id;
    std::uint64_t session_id = 0;
    std::uint8_t state = 0;
    bool authenticated = false;
    friend bool operator==(const Session&, const Session&) = default;
};

struct PeerLink {
    std::string peer_id;
    bool connected = false;
    friend bool operator==(const PeerLink&, const PeerLink&) = default;
};

struct RuntimeError {
    std::string peer_id;
    std::uint16_t code = 0;
    std::string message;
    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;
};

inline constexpr std::uint8_t kSessionActive = 4;

}  // namespace event

using Event = std::variant<event::Stream, event::Action, event::Rpc, event::Authority,
                           event::EntityDirectory, event::Configuration, event::Log, event::Media,
                           event::Session, event::PeerLink, event::RuntimeError>;

// The message of the eight message kinds; null for session, link and error events.
inline const Message* message_of(const Event& e) noexcept {
    return std::visit(
        [](const auto& v) -> const Message* {
            if constexpr (requires { v.message.payload; }) {
                return &v.message;
            } else {
                return nullptr;
            }
        },
        e);
}

}  // namespace tessnet::v2
