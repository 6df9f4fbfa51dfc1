#pragma once

// The one road out: every message the ground station sends leaves through publish_envelope,
// with the monitor lock held, so a publisher registers its pending record in the same
// critical section and a reply can never look for it too early. The library's publish only
// queues the frame; nothing here waits on the network.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "tessnet/v2/message.hpp"
#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime {

using model::SharedMonitorState;
using model::TessnetMonitorInner;
using tessnet::v2::MessageHandle;

template <class T>
using Published = boost::system::result<T, std::string>;

struct OutboundEnvelope {
    tessnet::v2::Target target;
    const tessnet::v2::TypeRef& type_ref;
    std::span<const std::uint8_t> payload;
    std::string_view channel;
    std::uint64_t correlation_id = 0;
    std::uint32_t ttl_ms = 8000;
    std::uint8_t qos = 1;
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
};

inline constexpr std::uint32_t kRequestTtlMs = 8000;
inline constexpr std::uint32_t kDirectoryTtlMs = 5000;

std::string unknown_connection(std::string_view connection_id);

// "TessNet runtime stopped", "unknown TessNet connection: <id>", or the library's code as
// v2_error words it. On success the payload bytes count on the connection's outbound meter
// unless the operator disconnected it.
Published<MessageHandle> publish_envelope(TessnetMonitorInner& inner, const std::string& connection_id,
                                          OutboundEnvelope envelope);

// The connection's endpoint uid; "unknown connection: <id>". Takes the lock.
Published<std::string> endpoint_uid(model::MonitorState& state, const std::string& connection_id);

// One message on a connection, QoS class 1, the lock taken here. An action (family 5) is
// refused with "控制连接恢复中" on a connection the operator disconnected, and, unless it is
// a cancel (operation 3), on one that is not ACTIVE.
// The same with the lock already held, for a caller that decides under the same hold.
Published<MessageHandle> publish_connection_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                   std::uint8_t family, std::uint8_t operation,
                                                   tessnet::v2::Target target, const tessnet::v2::TypeRef& type_ref,
                                                   std::span<const std::uint8_t> payload, std::uint64_t correlation_id,
                                                   std::uint32_t ttl_ms, std::string_view channel);
Published<MessageHandle> publish_connection(model::MonitorState& state, const std::string& connection_id,
                                            std::uint8_t family, std::uint8_t operation,
                                            tessnet::v2::Target target, const tessnet::v2::TypeRef& type_ref,
                                            std::span<const std::uint8_t> payload, std::uint64_t correlation_id,
                                            std::uint32_t ttl_ms, std::string_view channel);

// The entity-directory request, one spelling for its two senders (`request_directory` and
// the liveness probe): family 3, operation 1, "tessnet.core" "entity_directory" 2.0 to the
// endpoint, empty, 5000 ms.
OutboundEnvelope directory_request(const std::string& endpoint_uid);

// Asks the endpoint for its entity directory; the reply is applied whenever it comes.
Published<void> request_directory(model::MonitorState& state, const std::string& connection_id);

}  // namespace tessnet_monitor::runtime
