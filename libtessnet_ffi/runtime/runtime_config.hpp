#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/entity_directory.hpp"
#include "libtessnet_ffi/wire/identifiers.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {

// Carried with the configuration; the runtime gives its members no meaning.
struct QosChannelPolicy {
    std::uint8_t qos = 0;
    std::string text_a;
    std::string text_b;
    std::uint64_t value = 0;
};

// The secret a runtime authenticates with until its caller configures one. A build
// setting (TESSNET_DEFAULT_SHARED_SECRET); it is never logged nor put into an event.
const std::string& default_shared_secret();

inline constexpr std::uint16_t kDefaultListenPort = 9696;
inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 5000;
inline constexpr std::uint32_t kDefaultAcceptPollMs = 5;
inline constexpr std::uint64_t kDefaultMaxReceiveBytes = 16'842'752;  // 16 MiB + 64 KiB
inline constexpr std::uint32_t kDefaultStopDrainMs = 500;
// Until a connection carries an active session (or is bound as a lossy lane) it is in its
// hand-shake: it may send only frames the hand-shake needs, must pass within the deadline,
// and accepted ones are capped in number, in all and per remote address.
inline constexpr std::uint64_t kDefaultMaxHandShakeFrameBytes = 65'536;
inline constexpr std::uint32_t kDefaultHandShakeDeadlineMs = 10'000;
inline constexpr std::uint32_t kDefaultMaxHandShakeConnections = 64;
inline constexpr std::uint32_t kDefaultMaxHandShakeConnectionsPerAddress = 16;
// Accepted connections past their hand-shake, in all and per remote address: a peer that
// knows the secret still cannot make the runtime hold threads and descriptors without end.
inline constexpr std::uint32_t kDefaultMaxConnections = 256;
inline constexpr std::uint32_t kDefaultMaxConnectionsPerAddress = 64;

struct RuntimeConfig {
    std::string endpoint_uid = "tessnet-endpoint";
    std::string display_name = "tessnet-endpoint";
    std::vector<EntityDescriptor> entities;
    std::vector<std::string> capabilities;
    std::vector<ProfileDescriptor> profiles;
    std::vector<ProfileDescriptor> secondary_profiles;
    std::vector<std::string> group_ids;
    std::vector<QosChannelPolicy> qos_policies;
    // Maps an action's type to the lease scope it needs; empty means the type's namespace.
    std::function<std::string(const TypeRef&)> authority_scope_resolver;
    std::string shared_secret = default_shared_secret();
    std::uint16_t listen_port = kDefaultListenPort;
    std::uint32_t connect_timeout_ms = kDefaultConnectTimeoutMs;
    std::uint32_t accept_poll_ms = kDefaultAcceptPollMs;
    std::uint64_t max_receive_bytes = kDefaultMaxReceiveBytes;
    // How long stop lets the send threads write what is already queued.
    std::uint32_t stop_drain_ms = kDefaultStopDrainMs;
    // The largest frame (header, payload and trailer) taken before the hand-shake is
    // through; never more than max_receive_bytes.
    std::uint64_t max_hand_shake_frame_bytes = kDefaultMaxHandShakeFrameBytes;
    // A connection without an active session (or lane binding) after this long is closed.
    std::uint32_t hand_shake_deadline_ms = kDefaultHandShakeDeadlineMs;
    // Accepted connections still in their hand-shake, in all and per remote address; one
    // more is closed as soon as it is accepted.
    std::uint32_t max_hand_shake_connections = kDefaultMaxHandShakeConnections;
    std::uint32_t max_hand_shake_connections_per_address = kDefaultMaxHandShakeConnectionsPerAddress;
    // Accepted connections that passed their hand-shake, in all and per remote address; a
    // session that would pass one more is refused and its connection closed.
    std::uint32_t max_connections = kDefaultMaxConnections;
    std::uint32_t max_connections_per_address = kDefaultMaxConnectionsPerAddress;
};

// The idle wait of the accept and receive threads: values of 0 or less, read as signed,
// count as 1 ms.
int effective_poll_ms(std::uint32_t accept_poll_ms) noexcept;

// The checks `start` makes before it takes a configuration: endpoint and entity uids,
// profile ids and non-zero profile majors.
bool acceptable_config(const RuntimeConfig& config) noexcept;

}  // namespace tessnet::v2
