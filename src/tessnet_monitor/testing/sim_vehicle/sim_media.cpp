/*
 * Answers media requests from an in-memory set of cameras and assets, handing each one by family,
 * operation and type name to a handler that decodes the payload and encodes a typed reply. Photos
 * and stopped recordings append assets, which the list request then pages through and an open
 * request turns into a transfer. A transfer runs open, chunks, close, tied together by the id that
 * the open reply gives out. One counter numbers photos, videos and transfers alike, so a number is
 * not used twice among the ids made here. Refusal is tested before anything else and changes no
 * state.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_media.hpp"

#include <algorithm>
#include <charconv>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "platform/sha256.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace wire = org::tessnet::media::v1;
constexpr std::uint8_t kRpc = 6;
constexpr std::uint8_t kRpcReply = 2;
constexpr std::uint8_t kTransfer = 9;
// Upper limit on a chunk whatever size is configured; the ignores_max_bytes fault goes past this
// limit too.
constexpr std::uint32_t kMaxChunk = 262144;
constexpr std::size_t kOverrunBytes = 16;

// Size and digest are computed from the bytes held at the time of the call, so a reference cannot
// drift from its asset. The transfer faults alter only what chunk() sends, which is how a receiver
// can notice them against this declaration. The kind is cast straight to the wire enum, so the
// numbers in SimMediaAsset must stay equal to the enum's.
wire::MediaAssetRef reference(const SimMediaAsset& a) {
    wire::MediaAssetRef r;
    r.set_asset_id(a.asset_id);
    r.set_kind(static_cast<wire::MediaAssetKind>(a.kind));
    r.set_mime_type(a.mime_type);
    r.set_size_bytes(a.data.size());
    r.set_sha256(vantor::platform::sha256(a.data));
    r.set_created_at_ns(a.created_at_ns);
    r.set_camera_uid(a.camera_uid);
    r.set_display_name(a.display_name);
    return r;
}

// RPC replies share one operation number, so the type name is what tells them apart; transfer
// replies instead repeat the operation of their request.
SimMediaReply rpc(std::string type, const google::protobuf::Message& m) {
    return {kRpc, kRpcReply, std::move(type), tessnet::profiles::encode(m)};
}

SimMediaReply transfer(std::uint8_t operation, std::string type, const google::protobuf::Message& m) {
    return {kTransfer, operation, std::move(type), tessnet::profiles::encode(m)};
}

template <class Message>
bool decoded(const std::vector<std::uint8_t>& payload, Message& out) {
    // The codec's result is true when decoding failed, hence the negation.
    return !tessnet::profiles::decode(payload, &out);
}

}  // namespace

bool SimMediaServer::camera_known(const std::string& camera_uid) const {
    return std::any_of(media_.cameras.begin(), media_.cameras.end(),
                       [&](const SimCamera& c) { return c.camera_uid == camera_uid; });
}

// Operation and type name must both match; a mismatch falls through to none instead of an error
// reply. Closing takes no `refuse`, so a station can still end its transfer while other requests
// are answered busy.
std::optional<SimMediaReply> SimMediaServer::answer(std::uint8_t family, std::uint8_t operation,
                                                    const std::string& type, const std::vector<std::uint8_t>& payload,
                                                    bool refuse) {
    if (family == kRpc && operation == 1) {
        if (type == "CameraListRequest") return camera_list(refuse);
        if (type == "CameraTakePhotoRequest") return take_photo(payload, refuse);
        if (type == "CameraStartRecordingRequest") return recording(true, payload, refuse);
        if (type == "CameraStopRecordingRequest") return recording(false, payload, refuse);
        if (type == "MediaAssetListRequest") return list_assets(payload, refuse);
        if (type == "CameraStartRtspRequest") return live_view(true, payload, refuse);
        if (type == "CameraStopRtspRequest") return live_view(false, payload, refuse);
    }
    if (family == kTransfer) {
        if (operation == 1 && type == "MediaAssetOpen") return open(payload, refuse);
        if (operation == 2 && type == "MediaAssetChunk") return chunk(payload, refuse);
        if (operation == 3 && type == "MediaAssetClose") return close(payload);
    }
    return std::nullopt;
}

SimMediaReply SimMediaServer::camera_list(bool refuse) const {
    wire::CameraListResponse response;
    if (refuse) {
        response.set_error(wire::MEDIA_BUSY);
        return rpc("CameraListResponse", response);
    }
    response.set_error(wire::MEDIA_OK);
    auto* catalog = response.mutable_catalog();
    // A fixed time keeps the reply the same from run to run.
    catalog->set_generated_at_ns(1'700'000'000'000'000'000);
    catalog->set_camera_manager_available(media_.camera_manager_available);
    // Numeric ids are positions counted from 1 in the configured order; the requests handled here
    // name a camera by its uid instead.
    std::uint32_t id = 1;
    for (const SimCamera& c : media_.cameras) {
        auto* d = catalog->add_cameras();
        d->set_camera_uid(c.camera_uid);
        d->set_camera_id(id++);
        d->set_name(c.name);
        d->set_online(c.online);
        d->set_recording(c.recording);
        d->set_frame_rate_hz(c.frame_rate_hz);
        d->set_width(c.width);
        d->set_height(c.height);
        d->set_encoding("h264");
        d->set_live_view_supported(c.live_view_supported);
    }
    return rpc("CameraListResponse", response);
}

SimMediaReply SimMediaServer::take_photo(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::CameraTakePhotoRequest request;
    wire::CameraTakePhotoResponse response;
    // The order matters: a refusal skips decoding, and the uid is read only from a decoded
    // request. A payload that cannot be decoded gets the same answer as an unknown camera.
    if (refuse || !decoded(payload, request) || !camera_known(request.camera_uid())) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_CAMERA_UNAVAILABLE);
        return rpc("CameraTakePhotoResponse", response);
    }
    // The check above has already found this uid, so the search cannot come back with end().
    const auto camera = std::find_if(media_.cameras.begin(), media_.cameras.end(),
                                     [&](const SimCamera& c) { return c.camera_uid == request.camera_uid(); });
    // This path leaves the counter, the catalog and its revision as they were, so the photo does
    // not show up in a later listing.
    if (!camera->photo_references) {
        response.set_error(wire::MEDIA_OK);
        response.set_message("photo stored");
        return rpc("CameraTakePhotoResponse", response);
    }
    // The counter moves on before the timestamp reads it: with next_id_ at 1 the photo is
    // "photo-1" and its time is the base plus 2. Later assets therefore get later times.
    const std::string n = std::to_string(next_id_++);
    SimMediaAsset photo{"photo-" + n, 1, "image/jpeg", "photo bytes " + n, 1'700'000'000'000'000'000 + next_id_,
                        request.camera_uid(), "Photo " + n};
    SimMediaAsset thumbnail{"thumb-" + n, 2, "image/jpeg", "thumbnail " + n, photo.created_at_ns,
                            request.camera_uid(), "Thumbnail " + n};
    // Only the photo joins the catalog; the thumbnail is described in this reply alone. The
    // revision goes up with each asset added, so a station comparing list replies can tell that
    // the catalog has grown.
    media_.assets.push_back(photo);
    ++catalog_revision_;
    response.set_error(wire::MEDIA_OK);
    response.set_message("photo taken");
    *response.mutable_photo() = reference(photo);
    *response.mutable_thumbnail() = reference(thumbnail);
    return rpc("CameraTakePhotoResponse", response);
}

// Start and stop share the lookup and the error code, and part ways only at the reply type. The
// camera's flag is set on success alone, and the next camera list reports it.
SimMediaReply SimMediaServer::recording(bool start, const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::CameraStartRecordingRequest request;  // the stop request has the same one field
    const bool known = decoded(payload, request) && camera_known(request.camera_uid());
    const auto code = refuse ? wire::MEDIA_BUSY : known ? wire::MEDIA_OK : wire::MEDIA_CAMERA_UNAVAILABLE;
    if (code == wire::MEDIA_OK) {
        for (SimCamera& c : media_.cameras) {
            if (c.camera_uid == request.camera_uid()) c.recording = start;
        }
    }
    if (start) {
        wire::CameraStartRecordingResponse response;
        response.set_error(code);
        return rpc("CameraStartRecordingResponse", response);
    }
    wire::CameraStopRecordingResponse response;
    response.set_error(code);
    // The video exists as soon as the stop is accepted, so it can be listed and opened right after
    // this reply.
    if (code == wire::MEDIA_OK) {
        const std::string n = std::to_string(next_id_++);
        SimMediaAsset video{"video-" + n, 3, "video/mp4", "video bytes " + n, 1'700'000'000'000'000'000 + next_id_,
                            request.camera_uid(), "Video " + n};
        media_.assets.push_back(video);
        ++catalog_revision_;
        *response.mutable_video() = reference(video);
    }
    return rpc("CameraStopRecordingResponse", response);
}

// Keeps no record of running streams: start hands out the configured address and stop merely
// reports whether the camera has one.
SimMediaReply SimMediaServer::live_view(bool start, const std::vector<std::uint8_t>& payload, bool refuse) const {
    wire::CameraStartRtspRequest request;  // the stop request has the same one field
    // A payload that cannot be decoded is treated as a camera not found, which spares a separate
    // error branch.
    const auto camera = decoded(payload, request)
                            ? std::find_if(media_.cameras.begin(), media_.cameras.end(),
                                           [&](const SimCamera& c) { return c.camera_uid == request.camera_uid(); })
                            : media_.cameras.end();
    auto code = wire::MEDIA_OK;
    // The first reason that applies wins: busy, then unknown camera, then no live source. The
    // address is looked at last because end() must not be dereferenced.
    if (refuse) code = wire::MEDIA_BUSY;
    else if (camera == media_.cameras.end()) code = wire::MEDIA_CAMERA_UNAVAILABLE;
    else if (camera->rtsp_url.empty()) code = wire::MEDIA_UNSUPPORTED;
    if (!start) {
        wire::CameraStopRtspResponse response;
        response.set_error(code);
        return rpc("CameraStopRtspResponse", response);
    }
    wire::CameraStartRtspResponse response;
    response.set_error(code);
    if (code == wire::MEDIA_OK) response.set_rtsp_url(camera->rtsp_url);
    return rpc("CameraStartRtspResponse", response);
}

SimMediaReply SimMediaServer::list_assets(const std::vector<std::uint8_t>& payload, bool refuse) const {
    wire::MediaAssetListRequest request;
    wire::MediaAssetListResponse response;
    if (refuse || !decoded(payload, request)) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_INVALID_REQUEST);
        return rpc("MediaAssetListResponse", response);
    }
    // Pointers are enough because nothing changes the assets during this call. Filtering comes
    // before paging, so positions count matching assets only.
    std::vector<const SimMediaAsset*> matching;
    for (const SimMediaAsset& a : media_.assets) {
        if (a.kind == 2) continue;  // thumbnails travel with their asset
        if (!request.camera_uid().empty() && a.camera_uid != request.camera_uid()) continue;
        // An empty kind list means no filter on kind. Asking for kind 2 yields nothing, as
        // thumbnails were dropped above.
        if (request.kinds_size() > 0 &&
            std::find(request.kinds().begin(), request.kinds().end(), a.kind) == request.kinds().end()) {
            continue;
        }
        matching.push_back(&a);
    }
    // The page token is the decimal position of the next item in the filtered list, so a station
    // must repeat the same filters with it. No token starts at 0.
    std::size_t first = 0;
    const std::string& token = request.page_token();
    if (!token.empty() && std::from_chars(token.data(), token.data() + token.size(), first).ec != std::errc()) {
        response.set_error(wire::MEDIA_INVALID_REQUEST);
        return rpc("MediaAssetListResponse", response);
    }
    // A page size of 0 counts as 1, so paging still advances. With 5 matches and a page size of 2,
    // the pages start at 0, 2 and 4 with tokens "2" and "4", and the third page carries no token.
    // A start past the end gives an empty page.
    const std::size_t last = std::min(matching.size(), first + std::max<std::uint32_t>(request.page_size(), 1));
    response.set_error(wire::MEDIA_OK);
    for (std::size_t i = first; i < last; ++i) {
        auto* item = response.add_items();
        *item->mutable_asset() = reference(*matching[i]);
        item->set_width(1280);
        item->set_height(720);
    }
    if (last < matching.size()) response.set_next_page_token(std::to_string(last));
    response.set_catalog_revision(catalog_revision_);
    return rpc("MediaAssetListResponse", response);
}

SimMediaReply SimMediaServer::open(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaAssetOpen request;
    wire::MediaAssetOpenResponse response;
    if (refuse || !decoded(payload, request)) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_INVALID_REQUEST);
        return transfer(1, "MediaAssetOpenResponse", response);
    }
    const auto asset = std::find_if(media_.assets.begin(), media_.assets.end(),
                                    [&](const SimMediaAsset& a) { return a.asset_id == request.asset_id(); });
    if (asset == media_.assets.end()) {
        response.set_error(wire::MEDIA_NOT_FOUND);
        return transfer(1, "MediaAssetOpenResponse", response);
    }
    const std::string id = "transfer-" + std::to_string(next_id_++);
    // The asset is kept as an index because a photo or video added during the transfer may
    // reallocate the vector, which would break a pointer or iterator. This relies on assets being
    // appended and never removed or reordered.
    transfers_[id] = {static_cast<std::size_t>(asset - media_.assets.begin()), 0};
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(id);
    *response.mutable_asset() = reference(*asset);
    response.set_chunk_size_bytes(media_.chunk_size_bytes);
    return transfer(1, "MediaAssetOpenResponse", response);
}

// The station's offset decides what is read, so a chunk can be asked for again; the transfer
// itself remembers only how many chunks it has served, which one of the faults needs.
SimMediaReply SimMediaServer::chunk(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaAssetChunk request;
    wire::MediaAssetChunkResponse response;
    const bool ok = decoded(payload, request);
    const auto found = ok ? transfers_.find(request.transfer_id()) : transfers_.end();
    if (refuse || found == transfers_.end()) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_NOT_FOUND);
        return transfer(2, "MediaAssetChunkResponse", response);
    }
    Transfer& t = found->second;
    const std::string& data = media_.assets[t.asset].data;
    std::uint64_t offset = request.offset();
    // The smallest of the three limits applies: a request for 1000 bytes with an announced size of
    // 400 gets at most 400.
    const std::uint64_t asked = media_.fault == SimMediaFault::ignores_max_bytes
                                    ? media_.chunk_size_bytes
                                    : std::min<std::uint64_t>({request.max_bytes(), media_.chunk_size_bytes, kMaxChunk});
    // The first chunk stays correct. With 10 bytes in chunks of 4, the second request at offset 4
    // is answered with offset 8 and the bytes from there, leaving a gap of 4.
    if (media_.fault == SimMediaFault::chunk_out_of_sequence && t.chunks_served > 0) offset += asked;
    // substr throws when it starts past the end, so the start is clamped to the size. Such a
    // request gets no bytes and the end mark, while the reply still repeats the offset asked for.
    const std::uint64_t start = std::min<std::uint64_t>(offset, data.size());
    std::string bytes = data.substr(start, asked);
    // Settled before the surplus is added, from the real data. With 10 bytes in chunks of 4, the
    // chunk at offset 8 holds 2 bytes and is the last; under the fault it carries 18. An empty
    // asset ends with its first chunk.
    const bool last = start + bytes.size() >= data.size();
    if (media_.fault == SimMediaFault::more_than_declared && last) bytes.append(kOverrunBytes, '\x5a');
    // Counted after the fault test, so that the first chunk sees 0.
    ++t.chunks_served;
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(request.transfer_id());
    response.set_offset(offset);
    response.set_data(bytes);
    response.set_eof(last);
    return transfer(2, "MediaAssetChunkResponse", response);
}

SimMediaReply SimMediaServer::close(const std::vector<std::uint8_t>& payload) {
    wire::MediaAssetClose request;
    wire::MediaAssetCloseResponse response;
    // Reaching the end of the data does not drop a transfer; this erase does. A second close of
    // the same id therefore reports not found, as does a payload that cannot be decoded.
    if (!decoded(payload, request) || transfers_.erase(request.transfer_id()) == 0) {
        response.set_error(wire::MEDIA_NOT_FOUND);
    } else {
        response.set_error(wire::MEDIA_OK);
    }
    return transfer(3, "MediaAssetCloseResponse", response);
}

}  // namespace tessnet_monitor::testing
