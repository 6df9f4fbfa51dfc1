#pragma once

// The media request pattern every camera, asset and data-file operation uses: publish on
// the vehicle's route, wait for the matching reply with the request's own time-out, hand
// back the raw reply payload for the caller to decode. Also the per-vehicle media records
// those operations keep (operation under way, remembered asset snapshots). Time-outs are
// neither logged nor retried; the caller decides.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"
#include "tessnet_monitor/runtime/media/media_publishing.hpp"

namespace tessnet_monitor::actions::media {

using model::types::media::TessnetMediaAssetSnapshot;
using runtime::media_publishing::MediaRoute;
using MediaReply = model::ReplyOr<model::PayloadBytes>;

inline constexpr const char* kMediaScope = "org.tessnet.media";

struct MediaRequest {
    std::string request_type;
    std::string reply_type;
    std::uint8_t family = runtime::media_publishing::kRpcFamily;
    std::uint8_t operation = 1;
    model::PayloadBytes payload;
    std::chrono::milliseconds timeout{8000};  // also the envelope's time-to-live
};

// The request of a message of the media profile, its payload encoded.
MediaRequest media_request(const google::protobuf::Message& message, std::string reply_type,
                           std::chrono::milliseconds timeout, std::uint8_t family = runtime::media_publishing::kRpcFamily,
                           std::uint8_t operation = 1);

// On the attached vehicle's route; a look-up failure comes back unchanged.
boost::asio::awaitable<MediaReply> request(model::SharedMonitorState state, std::string vehicle_key, MediaRequest r);

// The reply payload, the reply handler's text, "<request type> was cancelled" (the record
// was dropped unanswered) or "<request type> timed out after <ms> ms".
boost::asio::awaitable<MediaReply> request_on_route(model::SharedMonitorState state, MediaRoute route,
                                                    std::string vehicle_key, MediaRequest r);

// The time-to-live of a wait: its milliseconds, saturated to the largest u32.
std::uint32_t ttl_of(std::chrono::milliseconds timeout);

// A reply decoded, or the decoder's text.
template <class Message>
model::ReplyOr<Message> decode_reply(const model::PayloadBytes& payload) {
    Message out;
    if (auto error = tessnet::profiles::decode(payload, &out)) return model::ReplyError{error->text()};
    return out;
}

// A reply decoded, or the request's own failure passed on.
template <class Message>
model::ReplyOr<Message> decode_media_reply(const MediaReply& reply) {
    if (const auto* error = std::get_if<model::ReplyError>(&reply)) return *error;
    return decode_reply<Message>(std::get<model::PayloadBytes>(reply));
}

// The prefix, "-" and 32 lower-case hex digits of 16 bytes of the system's random source.
model::ReplyOr<std::string> random_id(const std::string& prefix);

// The recording routines; each takes the lock once and does nothing for an unknown vehicle.
std::optional<TessnetMediaAssetSnapshot> cached_asset(model::MonitorState& state, const std::string& vehicle_key,
                                                      const std::string& asset_id);
void set_operation(model::MonitorState& state, const std::string& vehicle_key, std::optional<std::string> operation,
                   std::optional<std::string> error);
// Records every snapshot (replacing one of the same id) and clears the operation and its error.
void remember_assets(model::MonitorState& state, const std::string& vehicle_key,
                     const std::vector<TessnetMediaAssetSnapshot>& assets);
// Records one snapshot, nothing else.
void remember_cached_asset(model::MonitorState& state, const std::string& vehicle_key,
                           const TessnetMediaAssetSnapshot& asset);

}  // namespace tessnet_monitor::actions::media
