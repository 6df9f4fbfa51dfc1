#pragma once

// When a received visual sample replaces the stream's stored one, and how it becomes the
// record: its kind, its reference transform, its shape and its sequence. A refused sample
// changes nothing and is dropped silently.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/topics/visual_sample_record.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::model {

inline constexpr std::size_t kMaxVisualPayloadBytes = 8388608;  // 8 MiB
// A sequence this much lower than the stored one, or less, is a late duplicate; further
// back it is a restart of the publisher.
inline constexpr std::uint64_t kVisualSequenceReorderWindow = 32;
inline constexpr std::string_view kIdentityTransform = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";

enum class VisualKind { image, marker_array, point_cloud };

// "visual.kind" of the sample's metadata, when it names one of the three kinds.
// The numbers of a JSON array text under `key` when it holds exactly `length` finite ones:
// the one reader of number-list metadata (poses, point-cloud origins).
std::optional<std::vector<double>> vector_metadata(const TopicMetadata& metadata, std::string_view key,
                                                   std::size_t length);

std::optional<VisualKind> visual_kind(const TopicMetadata& metadata);
std::string_view visual_kind_text(VisualKind kind) noexcept;
// Whether the media type is one of those the kind is carried in.
bool encoding_fits_kind(VisualKind kind, std::string_view encoding) noexcept;

// The 4x4 source-to-reference transform as JSON text, or nothing when the metadata gives
// none the kind can do without.
std::optional<std::string> reference_from_source(const TopicMetadata& metadata, VisualKind kind);

// "visual.step" as a decimal number, or nothing.
std::optional<std::uint32_t> visual_row_stride(const TopicMetadata& metadata);

bool visual_sequence_accepted(const TessnetVisualSampleSnapshot* stored, std::uint64_t sequence) noexcept;

// What the frame check of a kind reads from a payload; only the kind's own keys are kept.
struct VisualFrameShape {
    std::optional<std::uint32_t> point_count;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};
// Checks a payload against the frame format of its kind: nothing when it does not pass.
using VisualFrameCheck =
    std::function<std::optional<VisualFrameShape>(VisualKind, std::string_view encoding,
                                                  std::span<const std::uint8_t> payload)>;

struct VisualSampleContext {
    std::optional<std::string_view> catalog_topic_name;
    std::string_view visual_role;                         // from the connection's binding of the stream
    const TessnetVisualSampleSnapshot* stored = nullptr;  // the stream's current sample, if any
    const VisualFrameCheck* frame_check = nullptr;        // none: the encoding alone is checked
    std::uint64_t now_ms = 0;
};

// The sample in its event form (whole payload, not truncated) when it is accepted; the
// payload moves into it. The connection keeps `stored_visual_sample` of it. The caller has
// already found the stream's binding and the vehicle it names; without them there is no
// sample to accept.
std::optional<TessnetVisualSampleSnapshot> accept_visual_sample(protocol::StreamSample&& sample,
                                                                const VisualSampleContext& context);

}  // namespace tessnet_monitor::model
