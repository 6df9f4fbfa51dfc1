/*
 * Turns decoded media replies into either a usable result or an error text. media_ok judges the
 * result code, and the camera list and both chunk checks build on it before looking at their own
 * fields. A transfer sizes its request with next_chunk_bytes and compares the reply with a
 * ChunkExpectation. No state is kept between calls, so the caller must advance the offset itself.
 */
#include "tessnet_monitor/actions/media/replies.hpp"

#include <cstdint>

#include <algorithm>

#include "tessnet-profiles/validation/validation_media.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::actions::media {

namespace {

namespace wire = org::tessnet::media::v1;
using model::ReplyError;

// Indexed by the wire code, so the order matters and kLastCode must stay the index of the last
// name.
constexpr const char* kErrorNames[] = {"Unspecified",           "MediaOk",          "MediaInvalidRequest",
                                       "MediaCameraUnavailable", "MediaUnsupported", "MediaBusy",
                                       "MediaOperationFailed",  "MediaTimeout",     "MediaInternalError",
                                       "MediaPermissionDenied", "MediaNotFound",    "MediaIntegrityError",
                                       "MediaNoSpace"};
constexpr std::uint32_t kLastCode = 12;

}  // namespace

std::string media_error_name(std::uint32_t code) { return code <= kLastCode ? kErrorNames[code] : ""; }

MediaOutcome media_ok(std::uint32_t code, const std::string& message) {
    if (code == 1) return model::Acknowledged{};
    if (code > kLastCode) return ReplyError{"media response contains an invalid error code"};
    if (!::vantor::text::trim_white_space(message).empty()) return ReplyError{message};
    return ReplyError{"media request failed: " + media_error_name(code)};
}

model::ReplyOr<TessnetCameraCatalogSnapshot> camera_catalog_response(const wire::CameraListResponse& response,
                                                                     std::uint64_t now_ms) {
    // A negative enum value becomes a large unsigned one here and is caught by the range test.
    const auto code = static_cast<std::uint32_t>(response.error());
    if (code > 12) return ReplyError{"camera list response contains an invalid error code"};
    if (code != wire::MEDIA_OK && code != wire::MEDIA_CAMERA_UNAVAILABLE) {
        // The code cannot be 1 here, so media_ok is certain to hold a ReplyError.
        return std::get<ReplyError>(media_ok(code, response.message()));
    }
    if (!response.has_catalog()) return ReplyError{"camera list response has no catalog"};
    auto snapshot = model::types::media::camera_catalog_snapshot(response.catalog(), now_ms);
    if (!snapshot) return ReplyError{snapshot.error()};
    return std::move(snapshot).value();
}

MediaOutcome check_chunk(const wire::MediaAssetChunkResponse& chunk, const ChunkExpectation& expected) {
    // Judged first, so a vehicle's refusal is reported in its own words and not as a sequence
    // error.
    if (auto ok = media_ok(static_cast<std::uint32_t>(chunk.error()), chunk.message());
        std::holds_alternative<ReplyError>(ok)) {
        return ok;
    }
    const std::uint64_t length = chunk.data().size();
    // The sum is capped at the maximum; if it wrapped, a huge offset could give a small end and
    // pass the size test.
    const std::uint64_t end = chunk.offset() > UINT64_MAX - length ? UINT64_MAX : chunk.offset() + length;
    // The transfer id of the reply is not compared: the pending request already matched it.
    if (end > expected.size_bytes || (length == 0 && !chunk.eof()) || chunk.offset() != expected.offset ||
        length > expected.max_bytes) {
        return ReplyError{"invalid media chunk sequence"};
    }
    return model::Acknowledged{};
}

MediaOutcome check_file_chunk(const wire::MediaFileChunkResponse& chunk, const ChunkExpectation& expected) {
    if (auto invalid = tessnet::profiles::validate_media_file_chunk(chunk)) return ReplyError{std::string(*invalid)};
    if (auto ok = media_ok(static_cast<std::uint32_t>(chunk.error()), chunk.message());
        std::holds_alternative<ReplyError>(ok)) {
        return ok;
    }
    // The next test subtracts only after finding the offset within the declared size, so the
    // difference cannot wrap.
    if (chunk.transfer_id() != expected.transfer_id || chunk.offset() != expected.offset ||
        (chunk.data().empty() && !chunk.eof())) {
        return ReplyError{"invalid data file chunk sequence"};
    }
    // Judged before writing, so the copy never holds more than the vehicle declared.
    if (expected.offset > expected.size_bytes || chunk.data().size() > expected.size_bytes - expected.offset) {
        return ReplyError{"data file chunk exceeds the declared size"};
    }
    return model::Acknowledged{};
}

// For 600000 bytes and no vehicle limit, offset 0 gives 262144 and offset 524288 gives 75712. At
// or past the end the result is 0.
std::uint32_t next_chunk_bytes(std::uint64_t offset, std::uint64_t size_bytes, std::uint32_t vehicle_chunk_bytes) {
    std::uint64_t limit = kMaxChunkBytes;
    if (vehicle_chunk_bytes != 0) limit = std::min<std::uint64_t>(limit, vehicle_chunk_bytes);
    const std::uint64_t left = offset < size_bytes ? size_bytes - offset : 0;
    return static_cast<std::uint32_t>(std::min(limit, left));
}

}  // namespace tessnet_monitor::actions::media
