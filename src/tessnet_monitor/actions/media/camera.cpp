/*
 * Lists a vehicle's cameras, takes photos, and starts or stops recordings, reflecting the outcome
 * in the monitor state. The three commands each build a message and a finishing lambda and pass
 * them to camera_operation, which obtains the media authority, shows the operation, sends, and
 * checks the reply before the lambda runs. Photo and stop replies then go through with_assets,
 * which turns file references into remembered assets. Listing takes a shorter path, with no
 * authority request and no shown operation, and stores the catalog on the vehicle.
 */
#include "tessnet_monitor/actions/media/camera.hpp"

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/media/request.hpp"

namespace tessnet_monitor::actions::media {

namespace {

namespace wire = org::tessnet::media::v1;
using namespace std::chrono_literals;
using model::ReplyError;
using model::types::media::media_asset_snapshot;
using Result = model::ReplyOr<TessnetCameraOperationResult>;

// How long each kind of request waits for its reply; starting and stopping a recording share the
// last value.
constexpr auto kCameraListWait = 3000ms;
constexpr auto kPhotoWait = 15000ms;
constexpr auto kRecordingWait = 8000ms;

using AssetField = std::optional<TessnetMediaAssetSnapshot> TessnetCameraOperationResult::*;

// The result of a reply that names a file and its thumbnail. Either reference may be absent:
// a camera that stores the file without listing it yet still did the work. They are converted
// in order (the first invalid one fails the whole), remembered for the vehicle, and put into
// `field` and `thumbnail`.
Result with_assets(model::MonitorState& state, const std::string& vehicle_key, const std::string& message,
                   const wire::MediaAssetRef* asset, AssetField field, const wire::MediaAssetRef* thumbnail) {
    // Both references are converted before anything is remembered, so an invalid thumbnail also
    // keeps a valid photo or video from being recorded.
    std::vector<TessnetMediaAssetSnapshot> list;
    for (const wire::MediaAssetRef* reference : {asset, thumbnail}) {
        if (reference == nullptr) continue;
        auto snapshot = media_asset_snapshot(*reference);
        if (!snapshot) return ReplyError{snapshot.error()};
        list.push_back(std::move(snapshot).value());
    }
    remember_assets(state, vehicle_key, list);
    TessnetCameraOperationResult out;
    out.message = message;
    // The list holds only the references that were present, so positions shift. With both, the
    // asset is list[0] and the thumbnail list[1]; with a thumbnail alone, next stays 0 and the
    // thumbnail is list[0].
    std::size_t next = 0;
    if (asset != nullptr) out.*field = list[next++];
    if (thumbnail != nullptr) out.thumbnail = list[next];
    return out;
}

// Authority, then the operation shown, then the request; a failure after the operation was
// shown replaces it with the error.
template <class Response, class Finish>
boost::asio::awaitable<Result> camera_operation(model::SharedMonitorState state, TessnetCameraRequest request,
                                                std::string operation, const google::protobuf::Message& message,
                                                std::string reply_type, std::chrono::milliseconds wait,
                                                Finish finish) {
    // A refusal here returns before set_operation, so this call leaves the shown operation and
    // error as they were.
    auto authority = ensure_authority(state, request.vehicle_key, kMediaScope);
    auto granted = co_await std::move(authority);
    if (auto* error = std::get_if<ReplyError>(&granted)) co_return *error;
    set_operation(*state, request.vehicle_key, operation, std::nullopt);
    // The media:: prefix is needed because the parameter named request hides the function. The
    // message is a reference to the caller's local, which stays alive because the caller awaits
    // this coroutine to its end.
    auto sent = media::request(state, request.vehicle_key, media_request(message, std::move(reply_type), wait));
    auto reply = co_await std::move(sent);
    // A placeholder; each branch below overwrites it.
    Result result = ReplyError{};
    if (auto* failed = std::get_if<ReplyError>(&reply)) {
        result = *failed;
    } else if (auto decoded = decode_reply<Response>(std::get<model::PayloadBytes>(reply));
               auto* undecoded = std::get_if<ReplyError>(&decoded)) {
        result = *undecoded;
    } else {
        // The variable declared in the else-if condition is still in scope in this branch, and the
        // response refers into it.
        const Response& response = std::get<Response>(decoded);
        // A reply that decodes well can still carry the vehicle's refusal, so finish runs only
        // once the error code has passed.
        if (auto ok = media_ok(static_cast<std::uint32_t>(response.error()), response.message());
            auto* refused = std::get_if<ReplyError>(&ok)) {
            result = *refused;
        } else {
            // finish can fail too, for example on an invalid asset reference, which is why the
            // error is recorded after all branches and not inside them.
            result = finish(response);
        }
    }
    // The single place where a failed send, decode, refusal or finish clears the operation and
    // shows the error text. A success changes nothing here; what it does to the shown operation is
    // left to finish.
    if (auto* error = std::get_if<ReplyError>(&result)) set_operation(*state, request.vehicle_key, std::nullopt, error->text);
    co_return result;
}

}  // namespace

boost::asio::awaitable<model::ReplyOr<TessnetCameraCatalogSnapshot>> list_cameras(model::SharedMonitorState state,
                                                                                  std::string vehicle_key) {
    auto sent = request(state, vehicle_key, media_request(wire::CameraListRequest{}, "CameraListResponse", kCameraListWait));
    auto reply = co_await std::move(sent);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return *error;
    auto decoded = decode_reply<wire::CameraListResponse>(std::get<model::PayloadBytes>(reply));
    if (auto* error = std::get_if<ReplyError>(&decoded)) co_return *error;
    // The monitor's own clock is read in a short locked step, so the reply is converted outside
    // the lock.
    const auto now_ms = model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { return inner.now_ms(); });
    auto catalog = camera_catalog_response(std::get<wire::CameraListResponse>(decoded), now_ms);
    if (auto* snapshot = std::get_if<TessnetCameraCatalogSnapshot>(&catalog)) {
        // The vehicle may have gone while the reply was awaited; the catalog is then still
        // returned to the caller but not stored. A reply that fails conversion leaves the
        // previously stored catalog in place.
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            const auto vehicle = inner.vehicles.find(vehicle_key);
            if (vehicle != inner.vehicles.end()) vehicle->second.camera.catalog = *snapshot;
        });
    }
    co_return catalog;
}

boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> take_photo(model::SharedMonitorState state,
                                                                                TessnetCameraRequest request) {
    wire::CameraTakePhotoRequest message;
    message.set_camera_uid(request.camera_uid);
    // Copied before the request is moved away below, because the lambda still needs the key when
    // the reply arrives.
    const std::string vehicle_key = request.vehicle_key;
    auto run = camera_operation<wire::CameraTakePhotoResponse>(
        state, std::move(request), "take_photo", message, "CameraTakePhotoResponse", kPhotoWait,
        [&](const wire::CameraTakePhotoResponse& response) -> Result {
            // Presence is tested explicitly because a protobuf getter returns a default message
            // for an unset field, which would look like a reference with empty contents.
            return with_assets(*state, vehicle_key, response.message(), response.has_photo() ? &response.photo() : nullptr,
                               &TessnetCameraOperationResult::photo,
                               response.has_thumbnail() ? &response.thumbnail() : nullptr);
        });
    // Awaited here, not handed back to the caller: the message and the lambda's captures are
    // references to this coroutine's locals, which must outlive the operation.
    co_return co_await std::move(run);
}

boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> start_recording(model::SharedMonitorState state,
                                                                                     TessnetCameraRequest request) {
    wire::CameraStartRecordingRequest message;
    message.set_camera_uid(request.camera_uid);
    const std::string vehicle_key = request.vehicle_key;
    auto run = camera_operation<wire::CameraStartRecordingResponse>(
        state, std::move(request), "start_recording", message, "CameraStartRecordingResponse", kRecordingWait,
        [&](const wire::CameraStartRecordingResponse& response) -> Result {
            // The start reply is not read for any file, so there are no assets to remember;
            // clearing both values ends the shown operation and removes an earlier error.
            set_operation(*state, vehicle_key, std::nullopt, std::nullopt);
            TessnetCameraOperationResult out;
            out.message = response.message();
            return out;
        });
    co_return co_await std::move(run);
}

boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> stop_recording(model::SharedMonitorState state,
                                                                                    TessnetCameraRequest request) {
    wire::CameraStopRecordingRequest message;
    message.set_camera_uid(request.camera_uid);
    const std::string vehicle_key = request.vehicle_key;
    auto run = camera_operation<wire::CameraStopRecordingResponse>(
        state, std::move(request), "stop_recording", message, "CameraStopRecordingResponse", kRecordingWait,
        [&](const wire::CameraStopRecordingResponse& response) -> Result {
            // The finished file is taken from the stop reply, and goes into the video field where
            // take_photo fills photo. If the reply names neither file nor thumbnail, the result
            // carries just the message and still counts as success.
            return with_assets(*state, vehicle_key, response.message(), response.has_video() ? &response.video() : nullptr,
                               &TessnetCameraOperationResult::video,
                               response.has_thumbnail() ? &response.thumbnail() : nullptr);
        });
    co_return co_await std::move(run);
}

}  // namespace tessnet_monitor::actions::media
