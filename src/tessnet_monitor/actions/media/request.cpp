/*
 * Sends one media request to a vehicle and waits for its reply, and keeps the vehicle's camera
 * record up to date with the outcome. request looks up the route and passes it to
 * request_on_route, which publishes, waits and words the failure. The remaining helpers read or
 * change the shared monitor state, each under its lock. Those that write do nothing when the
 * vehicle is no longer known.
 */
#include "tessnet_monitor/actions/media/request.hpp"

#include <cstring>
#include <limits>
#include <span>

#include "platform/random_bytes.hpp"
#include "tessnet_monitor/actions/vehicle_context.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::actions::media {

namespace {

using model::TessnetMonitorInner;

}  // namespace

MediaRequest media_request(const google::protobuf::Message& message, std::string reply_type,
                           std::chrono::milliseconds timeout, std::uint8_t family, std::uint8_t operation) {
    // The message's short type name becomes the request type, which is also what the time-out text
    // shows, as in "CameraListRequest timed out after 3000 ms".
    return {message.GetDescriptor()->name(), std::move(reply_type), family, operation,
            tessnet::profiles::encode(message), timeout};
}

// A timeout of zero or less gives 0, 3000 ms gives 3000, and anything above 4294967295 ms is held
// at that value instead of wrapping to a short lifetime.
std::uint32_t ttl_of(std::chrono::milliseconds timeout) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    const auto ms = timeout.count();
    if (ms <= 0) return 0;
    return static_cast<std::uint64_t>(ms) > kMax ? kMax : static_cast<std::uint32_t>(ms);
}

boost::asio::awaitable<MediaReply> request(model::SharedMonitorState state, std::string vehicle_key, MediaRequest r) {
    auto route = vehicle_route(*state, vehicle_key, true);
    // Without a route the coroutine ends here, before a request is published or registered.
    if (auto* error = std::get_if<model::ReplyError>(&route)) co_return *error;
    const auto& found = std::get<VehicleRoute>(route);
    auto reply = request_on_route(state, MediaRoute{found.connection_id, found.entity_uid, std::nullopt},
                                  std::move(vehicle_key), std::move(r));
    co_return co_await std::move(reply);
}

// The parameters are taken by value so that they live in the coroutine's frame. The callbacks
// below capture by reference and rely on that frame until the wait is over.
boost::asio::awaitable<MediaReply> request_on_route(model::SharedMonitorState state, MediaRoute route,
                                                    std::string vehicle_key, MediaRequest r) {
    const runtime::media_publishing::MediaRequestSpec spec{vehicle_key,  r.request_type, r.reply_type,
                                                           r.family,     r.operation,    r.payload};
    const std::uint32_t ttl_ms = ttl_of(r.timeout);
    auto waited = runtime::round_trip<model::PayloadBytes>(
        *state,
        [&](TessnetMonitorInner& inner, model::Completion<model::PayloadBytes> completion)
            -> runtime::Published<model::ConnectionRequestKey> {
            auto handle = runtime::media_publishing::publish_media_request(inner, route, spec, ttl_ms,
                                                                            std::move(completion));
            if (!handle) return handle.error();
            // The message id is known only after publishing; together with the connection it forms
            // the key under which the reply is awaited.
            return model::ConnectionRequestKey{route.connection_id, handle->message_id};
        },
        [](TessnetMonitorInner& inner, const model::ConnectionRequestKey& key) {
            // Reports whether the request was still pending, so a second removal of the same key
            // gives false.
            return inner.pending_media.erase(key) > 0;
        },
        r.timeout);
    auto outcome = co_await std::move(waited);
    co_return runtime::reply_or_text(
        std::move(outcome), r.request_type + " timed out after " + std::to_string(r.timeout.count()) + " ms",
        r.request_type + " was cancelled");
}

// Sixteen random bytes become 32 hex digits after the prefix and a dash, so a four-letter prefix
// gives 37 characters. If no random bytes can be had, the caller gets the error and no id.
model::ReplyOr<std::string> random_id(const std::string& prefix) {
    unsigned char bytes[16];
    if (auto error = vantor::platform::fill_random(std::as_writable_bytes(std::span(bytes)))) {
        return model::ReplyError{std::move(*error)};
    }
    return prefix + "-" + vantor::text::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Returns a copy, so the caller can use it after the lock is released; an unknown vehicle or asset
// gives an empty result.
std::optional<TessnetMediaAssetSnapshot> cached_asset(model::MonitorState& state, const std::string& vehicle_key,
                                                      const std::string& asset_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<TessnetMediaAssetSnapshot> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return std::nullopt;
        const auto& assets = vehicle->second.camera.assets;
        const auto asset = assets.find(asset_id);
        if (asset == assets.end()) return std::nullopt;
        return asset->second;
    });
}

// Both fields are replaced together, so an argument left empty clears the old value.
void set_operation(model::MonitorState& state, const std::string& vehicle_key, std::optional<std::string> operation,
                   std::optional<std::string> error) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        vehicle->second.camera.operation = std::move(operation);
        vehicle->second.camera.operation_error = std::move(error);
    });
}

void remember_assets(model::MonitorState& state, const std::string& vehicle_key,
                     const std::vector<TessnetMediaAssetSnapshot>& assets) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        model::CameraContext& camera = vehicle->second.camera;
        for (const auto& asset : assets) camera.assets.insert_or_assign(asset.asset_id, asset);
        // Storing the assets completes the camera operation, so its status is cleared under the
        // same lock. An empty list clears it too.
        camera.operation.reset();
        camera.operation_error.reset();
    });
}

// Unlike remember_assets, this leaves the operation and its error alone, so a cache update does
// not wipe the status of a photo or recording.
void remember_cached_asset(model::MonitorState& state, const std::string& vehicle_key,
                           const TessnetMediaAssetSnapshot& asset) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return;
        vehicle->second.camera.assets.insert_or_assign(asset.asset_id, asset);
    });
}

}  // namespace tessnet_monitor::actions::media
