#pragma once

// The frame formats a visual sample's payload must follow before the console is given it:
// the float point cloud "TNPC", the quantized point cloud "TNP2" with its metadata, the
// Draco variant (checked at its prefix and metadata, never decoded here), raw images
// described by metadata, and marker arrays as one JSON document. Pure functions of the
// bytes and texts a vehicle sent; nothing here trusts a count before the length agrees.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample.hpp"

namespace tessnet_monitor::runtime::visual_point_cloud {

inline constexpr std::string_view kFloatPointCloud = "application/vnd.tessnet.pointcloud.xyz-i-f32-le;version=1";
inline constexpr std::string_view kQuantizedPointCloud = "application/vnd.tessnet.pointcloud.xyz-i-int16-le;version=1";
inline constexpr std::string_view kDracoPointCloud = "application/vnd.tessnet.pointcloud.draco;version=1";

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kFloatPointBytes = 16;
inline constexpr std::size_t kQuantizedPointBytes = 8;
inline constexpr std::uint32_t kMaxMetadataPointCount = 2'000'000;

// A "TNPC" frame: its point count when the header, the length and every float (the
// intensity too, whatever the flag says) pass.
std::optional<std::uint32_t> valid_point_cloud(std::span<const std::uint8_t> payload);

// A "TNP2" frame or a Draco payload with the metadata that describes it: the point count of
// "visual.point_count" when everything passes; any other encoding is invalid.
std::optional<std::uint32_t> validate_compressed(const model::TopicMetadata& metadata, std::string_view encoding,
                                                 std::span<const std::uint8_t> payload);

struct ImageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Width and height from the metadata, when both are above 0 and the rows the step
// describes fit in the payload.
std::optional<ImageShape> valid_image(const model::TopicMetadata& metadata, std::size_t payload_bytes);

// One JSON value, nested at most 128 deep, followed by blanks only.
bool valid_marker_array(std::span<const std::uint8_t> payload);

// The numbers of a JSON array text under `key` when it holds exactly `length` finite ones.
using model::vector_metadata;

// The frame check of one sample, reading `metadata`, which must outlive the check (the
// sample's own metadata: the check runs before the record takes it).
model::VisualFrameCheck frame_check(const model::TopicMetadata& metadata);

}  // namespace tessnet_monitor::runtime::visual_point_cloud
