#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libtessnet_ffi/runtime/peer.hpp"
#include "libtessnet_ffi/runtime/runtime_config.hpp"
#include "libtessnet_ffi/runtime/runtime_event.hpp"
#include "libtessnet_ffi/runtime/session_info.hpp"
#include "libtessnet_ffi/wire/envelope.hpp"
#include "libtessnet_ffi/wire/error_code.hpp"

namespace tessnet::v2 {

// The library's TCP messaging endpoint: listener, outbound connections, sessions, lossy
// lanes, authority leases and the event fan-out. Every operation returns an ErrorCode
// number (u16) where it can fail; nothing throws for network errors.
//
// start, stop and the destructor come from one controlling thread and never from inside
// a subscriber; everything else may be called from any thread, subscribers included.
class Runtime {
public:
    struct Impl;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Lifecycle.
    std::uint16_t start(const RuntimeConfig& config);
    void stop();
    bool running() const;
    std::uint16_t listening_port() const;

    // Connections.
    std::uint16_t connect_peer(const std::string& host, std::uint16_t port, Peer* out);
    void close_peer(const std::string& peer_id);

    // Publishing and events. The payload is read during the call only: it is copied once,
    // straight into the frame.
    std::uint16_t publish(const std::string& peer_id, std::uint64_t session_id,
                          MessageFamily family, std::uint8_t operation,
                          const TargetSelector& target, const TypeRef& type, ByteSpan payload,
                          MessageHandle* handle, std::uint64_t correlation_id,
                          std::uint32_t ttl_ms, QosClass qos, const std::string& channel);
    std::uint16_t send(const std::string& peer_id, const Envelope& envelope);
    // The same with `payload` in place of the envelope's own.
    std::uint16_t send(const std::string& peer_id, const Envelope& envelope, ByteSpan payload);
    std::uint64_t subscribe(EventCallback callback);
    // Returns once no call of that subscriber is running any more, except calls on the
    // calling thread itself (a subscriber may remove itself).
    void unsubscribe(std::uint64_t subscription_id);

    // Sessions. open_session starts the hand-shake and returns at once (0: no such
    // connection); bind_lossy_lane blocks until the lane is bound or refused.
    std::uint64_t open_session(const std::string& peer_id);
    std::uint16_t bind_lossy_lane(const std::string& peer_id, std::uint64_t session_id);
    bool session_has_lossy_lane(const std::string& peer_id, std::uint64_t session_id) const;

    // Authority leases this endpoint grants for its entities.
    bool has_authority(const std::string& peer_id, std::uint64_t session_id,
                       const std::string& entity_uid, const std::string& scope) const;
    // An empty list revokes every lease of that holder.
    void revoke_authority(const std::string& peer_id, std::uint64_t session_id,
                          const std::vector<std::string>& entity_uids);
    // Replaces the configuration's `authority_scope_resolver` of a running endpoint, for a
    // host that started it through the C interface (which carries no resolver).
    void set_authority_scope_resolver(std::function<std::string(const TypeRef&)> resolver);

    // Managed entities and session queries.
    std::uint16_t set_entities(std::vector<EntityDescriptor> entities);
    std::vector<SessionInfo> sessions() const;
    bool session(const std::string& peer_id, std::uint64_t session_id, SessionInfo* out) const;
    bool session_supports_profile(const std::string& peer_id, std::uint64_t session_id,
                                  const std::string& profile_id, std::uint16_t major,
                                  std::uint16_t minimum_minor) const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessnet::v2
