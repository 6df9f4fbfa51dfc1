/*
 * Decides whether a received stream sample is a usable visual sample and, if so, turns it into a
 * snapshot record. accept_visual_sample runs the checks in turn: payload size, kind and encoding,
 * sequence, transform, then the optional frame check; the first that fails ends with no record.
 * The helpers read string metadata and report a missing or malformed value as an empty optional.
 * Moves out of the sample start only after the last check, and metadata goes after its final
 * lookup.
 */
#include "tessnet_monitor/model/topics/visual_sample.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/topics/topic_catalog.hpp"
#include "tessnet_monitor/model/topics/topic_sample.hpp"

namespace tessnet_monitor::model {
namespace {

// Compared with the squared length, so a quaternion shorter than about 1.5e-8 counts as having no
// direction.
constexpr double kMinQuaternionNormSquared = 2.220446049250313e-16;

// Builds the 4x4 matrix text from a translation and a quaternion in x, y, z, w order. Both must be
// present and well formed; there is no default for either.
std::optional<std::string> pose_transform(const TopicMetadata& metadata) {
    const auto t = vector_metadata(metadata, "visual.reference_from_source.translation_xyz", 3);
    const auto q = vector_metadata(metadata, "visual.reference_from_source.rotation_xyzw", 4);
    if (!t || !q) return std::nullopt;
    double x = (*q)[0], y = (*q)[1], z = (*q)[2], w = (*q)[3];
    const double norm_squared = x * x + y * y + z * z + w * w;
    // Finite components can still overflow when squared, for example 1e200, so the sum is tested
    // as well. The lower bound keeps the division below away from zero.
    if (!std::isfinite(norm_squared) || norm_squared <= kMinQuaternionNormSquared) return std::nullopt;
    // The rotation formulas hold for unit quaternions only: (0, 0, 0, 2) becomes (0, 0, 0, 1),
    // which gives no rotation.
    const double norm = std::sqrt(norm_squared);
    x /= norm;
    y /= norm;
    z /= norm;
    w /= norm;
    // For a quarter turn about z, z and w are both the square root of one half: r00 = 0, r01 = -1
    // and r10 = 1, so the x axis turns onto y.
    const double r00 = 1 - 2 * (y * y + z * z), r01 = 2 * (x * y - z * w), r02 = 2 * (x * z + y * w);
    const double r10 = 2 * (x * y + z * w), r11 = 1 - 2 * (x * x + z * z), r12 = 2 * (y * z - x * w);
    const double r20 = 2 * (x * z - y * w), r21 = 2 * (y * z + x * w), r22 = 1 - 2 * (x * x + y * y);
    // Column-major, as the 3-D view multiplies it.
    const nlohmann::ordered_json matrix = {r00, r10, r20, 0.0, r01, r11, r21, 0.0,
                                           r02, r12, r22, 0.0, (*t)[0], (*t)[1], (*t)[2], 1.0};
    return vantor::record::value_text(matrix);
}

std::string first_present(const TopicMetadata& metadata, std::string_view first, std::string_view second) {
    if (const auto value = metadata_value(metadata, first)) return std::string(*value);
    if (const auto value = metadata_value(metadata, second)) return std::string(*value);
    return {};
}

}  // namespace

// Reads a JSON array of exactly the given length. One element that is not a finite number rejects
// the whole vector, so callers can index it up to that length without checks.
std::optional<std::vector<double>> vector_metadata(const TopicMetadata& metadata, std::string_view key,
                                                   std::size_t length) {
    const auto text = metadata_value(metadata, key);
    if (!text) return std::nullopt;
    auto parsed = vantor::record::parse_json(*text);
    // The parse result is tested first, because value() is only meaningful after a successful
    // parse.
    if (!parsed || !parsed.value().is_array() || parsed.value().size() != length) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(length);
    for (const auto& element : parsed.value()) {
        if (!element.is_number()) return std::nullopt;
        const double number = element.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        numbers.push_back(number);
    }
    return numbers;
}

// An absent kind and an unrecognised one give the same empty result, and accept_visual_sample
// drops the sample for both.
std::optional<VisualKind> visual_kind(const TopicMetadata& metadata) {
    const auto kind = metadata_value(metadata, "visual.kind");
    if (!kind) return std::nullopt;
    if (*kind == "image") return VisualKind::image;
    if (*kind == "marker_array") return VisualKind::marker_array;
    if (*kind == "point_cloud") return VisualKind::point_cloud;
    return std::nullopt;
}

std::string_view visual_kind_text(VisualKind kind) noexcept {
    switch (kind) {
        case VisualKind::image: return "image";
        case VisualKind::marker_array: return "marker_array";
        case VisualKind::point_cloud: return "point_cloud";
    }
    // Reached only by a value outside the three enumerators; the switch has no default case.
    return "image";
}

bool encoding_fits_kind(VisualKind kind, std::string_view encoding) noexcept {
    switch (kind) {
        // Images and marker arrays must match to the version, while point clouds need only the
        // prefix, so their formats can differ in the rest of the text.
        case VisualKind::image: return encoding == "application/vnd.tessnet.image.raw;version=1";
        case VisualKind::marker_array:
            return encoding == "application/vnd.tessnet.scene.marker-array+json;version=1";
        case VisualKind::point_cloud: return encoding.starts_with("application/vnd.tessnet.pointcloud.");
    }
    return false;
}

std::optional<std::string> reference_from_source(const TopicMetadata& metadata, VisualKind kind) {
    // A valid 16-number matrix is passed on in the sender's own text. The second lookup can be
    // dereferenced because vector_metadata succeeds only when the key exists.
    if (vector_metadata(metadata, "visual.reference_from_source", 16)) {
        return std::string(*metadata_value(metadata, "visual.reference_from_source"));
    }
    // Comes before the pose, so a marker array without a valid matrix gets the identity even if it
    // has a translation and rotation. Other kinds without a usable pose are rejected.
    if (kind == VisualKind::marker_array) return std::string(kIdentityTransform);
    return pose_transform(metadata);
}

std::optional<std::uint32_t> visual_row_stride(const TopicMetadata& metadata) {
    const auto step = metadata_value(metadata, "visual.step");
    if (!step) return std::nullopt;
    return unsigned_decimal<std::uint32_t>(*step);
}

bool visual_sequence_accepted(const TessnetVisualSampleSnapshot* stored, std::uint64_t sequence) noexcept {
    if (stored == nullptr) return true;
    // Ruled out first: a repeat of the stored sequence is a duplicate.
    if (sequence == stored->sequence) return false;
    // An older sequence is dropped as late up to the window's width. One further back is accepted,
    // so a stream that starts counting again from a low number is not blocked. The subtraction
    // cannot wrap, since it is reached only when the stored sequence is larger.
    return sequence > stored->sequence || stored->sequence - sequence > kVisualSequenceReorderWindow;
}

std::optional<TessnetVisualSampleSnapshot> accept_visual_sample(protocol::StreamSample&& sample,
                                                                const VisualSampleContext& context) {
    if (sample.data.size() > kMaxVisualPayloadBytes) return std::nullopt;
    const auto kind = visual_kind(sample.metadata);
    if (!kind || !encoding_fits_kind(*kind, sample.encoding)) return std::nullopt;
    if (!visual_sequence_accepted(context.stored, sample.sequence)) return std::nullopt;
    auto transform = reference_from_source(sample.metadata, *kind);
    if (!transform) return std::nullopt;
    VisualFrameShape shape;
    // Both the pointer and the callable behind it may be empty. Without a check, shape keeps its
    // defaults, and these are what the record gets for its kind.
    if (context.frame_check != nullptr && *context.frame_check) {
        auto checked = (*context.frame_check)(*kind, sample.encoding, sample.data);
        if (!checked) return std::nullopt;
        shape = *checked;
    }

    TessnetVisualSampleSnapshot out;
    // Must precede the move of stream_uid, which is the last fallback for the name.
    out.topic_name = sample_topic_name(sample.stream_uid, sample.metadata, context.catalog_topic_name);
    out.stream_uid = std::move(sample.stream_uid);
    out.visual_kind = std::string(visual_kind_text(*kind));
    out.visual_role = std::string(context.visual_role);
    out.encoding = std::move(sample.encoding);
    out.frame_id = first_present(sample.metadata, "visual.reference_frame", "visual.frame_id");
    out.reference_from_source = std::move(*transform);
    out.pixel_format = std::string(metadata_value(sample.metadata, "visual.pixel_format").value_or(""));
    out.row_stride = visual_row_stride(sample.metadata);
    // Each kind fills only its own measures; a marker array gets neither a point count nor a width
    // and height.
    if (*kind == VisualKind::point_cloud) out.point_count = shape.point_count;
    if (*kind == VisualKind::image) {
        out.width = shape.width;
        out.height = shape.height;
    }
    // Moved only after the lookups for name, frame, pixel format and row stride, which would
    // otherwise search an emptied map.
    out.metadata = std::move(sample.metadata);
    out.sequence = sample.sequence;
    out.source_timestamp_ns = sample.timestamp_ns;
    // Read before the bytes are moved into the record.
    out.data_size = sample.data.size();
    out.data_truncated = false;
    out.data_base64 = vantor::record::SharedBytes(std::move(sample.data));
    out.received_at_ms = context.now_ms;
    // Counts accepted samples only, as the rejected ones have returned above.
    out.receive_count = context.stored != nullptr ? context.stored->receive_count + 1 : 1;
    return out;
}

}  // namespace tessnet_monitor::model
