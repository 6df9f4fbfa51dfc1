#pragma once

// The latest sample of a visual stream (camera image, point cloud, scene markers), kept
// per connection and sent to the console as it arrives. The stored form and the event
// form share one payload buffer: the stored one shows at most its first 32768 bytes, the
// event all of them. Written only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/topics/topic_records.hpp"

namespace tessnet_monitor::model {

inline constexpr std::size_t kStoredVisualPayloadBytes = 32768;
// The visual streams a connection binds (its catalog's first ones): each keeps a preview, and
// the catalog's size is the peer's choice.
inline constexpr std::size_t kVisualStreamsPerConnection = 32;

struct TessnetVisualSampleSnapshot {
    std::string stream_uid;
    std::string topic_name;
    std::string visual_kind;  // "image", "marker_array", "point_cloud"
    std::string visual_role;
    std::string encoding;
    TopicMetadata metadata;
    std::string frame_id;
    std::string reference_from_source;  // JSON text of 16 numbers, column-major
    std::string pixel_format;
    std::optional<std::uint32_t> row_stride;
    std::optional<std::uint32_t> point_count;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::uint64_t sequence = 0;
    std::uint64_t source_timestamp_ns = 0;
    std::uint64_t data_size = 0;
    bool data_truncated = false;
    vantor::record::SharedBytes data_base64;
    std::uint64_t received_at_ms = 0;
    std::uint64_t receive_count = 0;

    bool operator==(const TessnetVisualSampleSnapshot&) const = default;
};

// The form the connection keeps, from the event form: the same sample showing at most
// the first 32768 bytes, on the same buffer.
TessnetVisualSampleSnapshot stored_visual_sample(const TessnetVisualSampleSnapshot& event_form);

constexpr auto describe(vantor::record::type_tag<TessnetVisualSampleSnapshot>) {
    using R = TessnetVisualSampleSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetVisualSampleSnapshot", field("streamUid", &R::stream_uid), field("topicName", &R::topic_name),
        field("visualKind", &R::visual_kind), field("visualRole", &R::visual_role),
        field("encoding", &R::encoding), field("metadata", &R::metadata), field("frameId", &R::frame_id),
        field("referenceFromSource", &R::reference_from_source), field("pixelFormat", &R::pixel_format),
        field("rowStride", &R::row_stride), field("pointCount", &R::point_count), field("width", &R::width),
        field("height", &R::height), field("sequence", &R::sequence),
        field("sourceTimestampNs", &R::source_timestamp_ns).written_as_decimal_text(),
        field("dataSize", &R::data_size), field("dataTruncated", &R::data_truncated),
        field("dataBase64", &R::data_base64), field("receivedAtMs", &R::received_at_ms),
        field("receiveCount", &R::receive_count));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetVisualSampleSnapshot);
