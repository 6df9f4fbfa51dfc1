#pragma once

// The one publisher of media-profile requests ("org.tessnet.media" 1.0): camera operations
// and listings over RPC (family 6), asset and data-file transfers (family 9). It runs under
// the monitor lock with the record registered in the same hold, so a reply never looks for
// its record too early.

#include <cstdint>

#include "tessnet_monitor/protocol/families.hpp"
#include <optional>
#include <span>
#include <string>

#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::media_publishing {

inline constexpr const char* kMediaProfile = "org.tessnet.media";
inline constexpr std::uint8_t kRpcFamily = protocol::kFamilyRpc;
inline constexpr std::uint8_t kTransferFamily = protocol::kFamilyTransfer;

// Every media request travels on the control class. Class 4, the transfers' natural class,
// may be dropped under congestion or on a lossy lane, and a dropped chunk request would only
// surface as a 15 s time-out that fails the whole transfer; the reliable class costs nothing
// a transfer of a few chunks in flight would notice.
inline constexpr std::uint8_t kMediaRequestQos = 1;

struct MediaRoute {
    std::string connection_id;
    std::string entity_uid;
    std::optional<std::uint64_t> expected_session_id;  // none: whatever session is current
};

struct MediaRequestSpec {
    std::string vehicle_key;
    std::string request_type;  // e.g. "CameraListRequest"
    std::string reply_type;    // e.g. "CameraListResponse"
    std::uint8_t family = kRpcFamily;
    std::uint8_t operation = 1;
    std::span<const std::uint8_t> payload;
};

// The reply's operation code: 2 for an RPC, else the request's own.
std::uint8_t expected_reply_operation(std::uint8_t family, std::uint8_t operation);

// Call with the lock held. "unknown TessNet connection: <id>", "media connection is
// recovering" (not ACTIVE), "media session route is stale" (another session), or the
// publisher's text; on every failure the completion is dropped and nothing is registered.
// On success the pending record stands under (connection id, message id); a record already
// there is dropped, which cancels its waiter.
Published<MessageHandle> publish_media_request(TessnetMonitorInner& inner, const MediaRoute& route,
                                               const MediaRequestSpec& spec, std::uint32_t ttl_ms,
                                               model::Completion<model::PayloadBytes> completion);

}  // namespace tessnet_monitor::runtime::media_publishing
