#pragma once

// How the station judges what a vehicle's media profile answers, before anything of it is
// used: the result code every reply carries, the camera list, and each chunk of an asset
// transfer. Pure functions of the decoded replies.

#include <cstdint>
#include <string>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"

namespace tessnet_monitor::actions::media {

using model::types::media::TessnetCameraCatalogSnapshot;
using MediaOutcome = model::ReplyOr<model::Acknowledged>;

// Code 1 is success. Codes 0 and 2..12 give the reply's message exactly as received when it
// holds anything but blanks, else "media request failed: <name>"; above 12, "media response
// contains an invalid error code".
MediaOutcome media_ok(std::uint32_t code, const std::string& message);

// "MediaOk", "MediaBusy", ...; "Unspecified" for 0; empty above 12.
std::string media_error_name(std::uint32_t code);

// Codes 1 and 3 (camera unavailable) carry a catalog; any other fails as media_ok words it.
// "camera list response contains an invalid error code", "camera list response has no
// catalog", or the catalog check's own text.
model::ReplyOr<TessnetCameraCatalogSnapshot> camera_catalog_response(
    const org::tessnet::media::v1::CameraListResponse& response, std::uint64_t now_ms);

inline constexpr std::uint32_t kMaxChunkBytes = 262144;

// Where the next chunk must start and how much the asset may still hold.
struct ChunkExpectation {
    std::string transfer_id;
    std::uint64_t offset = 0;
    std::uint64_t size_bytes = 0;  // declared by the catalog and the open reply
    std::uint64_t max_bytes = kMaxChunkBytes;  // the most one chunk may carry
};

// One asset chunk reply judged before any of its bytes is written: the reply's refusal as
// media_ok words it, or "invalid media chunk sequence" for another offset, no bytes before
// the end, more than `max_bytes`, or bytes past the declared size.
MediaOutcome check_chunk(const org::tessnet::media::v1::MediaAssetChunkResponse& chunk,
                         const ChunkExpectation& expected);

// One data-file chunk reply judged the same way: the validator's text, the reply's refusal,
// "invalid data file chunk sequence" (another transfer or offset, or neither bytes nor the
// end of the file), or "data file chunk exceeds the declared size".
MediaOutcome check_file_chunk(const org::tessnet::media::v1::MediaFileChunkResponse& chunk,
                              const ChunkExpectation& expected);

// The bytes to ask for next: at most 262144, at most the vehicle's chunk size when it gave
// one, never past the declared size.
std::uint32_t next_chunk_bytes(std::uint64_t offset, std::uint64_t size_bytes, std::uint32_t vehicle_chunk_bytes);

}  // namespace tessnet_monitor::actions::media
