#pragma once

// Validation of the media profile: the camera catalog and live streams
// (validation_media_camera.cpp), media assets (validation_media_asset.cpp) and data files
// (validation_media_file.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// The most data one chunk may carry, in either direction.
inline constexpr std::size_t kMaxMediaChunkBytes = 262144;

// MEDIA_OK to MEDIA_NO_SPACE: the values a response may carry.
constexpr bool media_error_known(int error) {
    return error >= org::tessnet::media::v1::MEDIA_OK &&
           error <= org::tessnet::media::v1::MEDIA_NO_SPACE;
}

// "MEDIA_BUSY" gives 5; any other spelling gives nothing.
std::optional<std::int32_t> media_error_from_name(std::string_view name);

ValidationError validate_camera_descriptor(const org::tessnet::media::v1::CameraDescriptor& camera);
ValidationError validate_camera_catalog_snapshot(
    const org::tessnet::media::v1::CameraCatalogSnapshot& catalog);
ValidationError validate_camera_start_rtsp_response(
    const org::tessnet::media::v1::CameraStartRtspResponse& response);

ValidationError validate_media_asset_ref(const org::tessnet::media::v1::MediaAssetRef& asset);
ValidationError validate_media_asset_item(const org::tessnet::media::v1::MediaAssetItem& item);
ValidationError validate_media_asset_list_request(
    const org::tessnet::media::v1::MediaAssetListRequest& request);
ValidationError validate_media_asset_list_response(
    const org::tessnet::media::v1::MediaAssetListResponse& response);
ValidationError validate_media_asset_chunk(
    const org::tessnet::media::v1::MediaAssetChunkResponse& chunk);

ValidationError validate_media_file_entry(const org::tessnet::media::v1::MediaFileEntry& entry);
ValidationError validate_media_file_list_request(
    const org::tessnet::media::v1::MediaFileListRequest& request);
ValidationError validate_media_file_list_response(
    const org::tessnet::media::v1::MediaFileListResponse& response);
ValidationError validate_media_file_chunk(
    const org::tessnet::media::v1::MediaFileChunkResponse& chunk);
ValidationError validate_media_file_put_open(const org::tessnet::media::v1::MediaFilePutOpen& open);
ValidationError validate_media_file_put_chunk(
    const org::tessnet::media::v1::MediaFilePutChunk& chunk);

}  // namespace tessnet::profiles
