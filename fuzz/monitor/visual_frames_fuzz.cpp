// Visual-sample payloads from a vehicle through the frame checks: the bytes as a stream
// sample (its own metadata and encoding), and as each frame format on its own with the
// metadata that describes it. Whatever passes must agree with its header and length.
#include <cstdlib>
#include <string>

#include "tessnet_monitor/model/topics/visual_sample.hpp"
#include "tessnet_monitor/runtime/visual_point_cloud.hpp"

using namespace tessnet_monitor;
namespace frames = tessnet_monitor::runtime::visual_point_cloud;

namespace {

// Joins bytes 8 to 11, lowest byte first, so 05 01 00 00 gives 5 + 256 = 261. Under 12 bytes there
// is no complete field, and 0 is returned instead of reading past the end.
std::uint32_t header_count(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    return static_cast<std::uint32_t>(data[8]) | (static_cast<std::uint32_t>(data[9]) << 8) |
           (static_cast<std::uint32_t>(data[10]) << 16) | (static_cast<std::uint32_t>(data[11]) << 24);
}

}  // namespace

// Feeds one input to each frame check in turn. A refusal is fine and moves on to the next check;
// only an acceptance that contradicts the bytes or their length aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const protocol::ByteSpan bytes(data, size);
    if (auto sample = protocol::decode_stream_sample(bytes)) {
        const model::VisualFrameCheck check = frames::frame_check(sample->metadata);
        // All three kinds are tried whatever the sample's encoding says, so mismatched pairs are
        // covered too. This loop reads the sample and must stay ahead of the move below.
        for (const auto kind : {model::VisualKind::image, model::VisualKind::marker_array, model::VisualKind::point_cloud}) {
            if (auto shape = check(kind, sample->encoding, sample->data)) {
                if (kind == model::VisualKind::image && (!shape->width || *shape->width == 0)) std::abort();
                if (kind == model::VisualKind::point_cloud && !shape->point_count) std::abort();
            }
        }
        if (auto event = model::accept_visual_sample(std::move(*sample), {std::nullopt, "role", nullptr, &check, 1})) {
            if (event->data_size > model::kMaxVisualPayloadBytes) std::abort();
        }
    }

    if (auto count = frames::valid_point_cloud(bytes)) {
        // An accepted cloud is 16 bytes plus 16 per point, so 2 points need exactly 48. The 64-bit
        // product matters: in 32 bits, 2^28 points would wrap to 0 and match a bare header.
        if (size != 16 + 16 * static_cast<std::uint64_t>(*count)) std::abort();
    }
    const std::uint32_t declared = header_count(data, size);
    // The count text is taken from the payload itself, so metadata and header agree and arbitrary
    // bytes can get past a comparison of the two.
    const model::TopicMetadata quantized = {{"visual.point_count", std::to_string(declared)},
                                            {"visual.quantization_scale_m", "0.01"},
                                            {"visual.origin_xyz", "[1,-2,3]"},
                                            {"visual.intensity_min", "0"},
                                            {"visual.intensity_max", "1"}};
    if (auto count = frames::validate_compressed(quantized, frames::kQuantizedPointCloud, bytes)) {
        // Here a point takes 8 bytes, so 3 points need exactly 40.
        if (*count != declared || size != 16 + 8 * static_cast<std::uint64_t>(*count)) std::abort();
    }
    const model::TopicMetadata draco = {{"visual.point_count", "5"}, {"visual.intensity_present", "true"},
                                        {"visual.draco.intensity_attribute", "generic_f32"}};
    // Only a lower bound is held: an accepted payload has at least 7 bytes. The returned count
    // isn't compared with the 5 declared above.
    if (frames::validate_compressed(draco, frames::kDracoPointCloud, bytes) && size < 7) std::abort();
    static_cast<void>(frames::valid_marker_array(bytes));

    const std::string text(reinterpret_cast<const char*>(data), size);
    // Width, height and step each get a third of the input, and step also takes the remainder: 10
    // bytes split into 3, 3 and 4. The start positions never exceed the size, so substr can't
    // throw, even on empty input.
    const model::TopicMetadata texts = {{"visual.width", text.substr(0, size / 3)},
                                        {"visual.height", text.substr(size / 3, size / 3)},
                                        {"visual.step", text.substr(2 * (size / 3))},
                                        {"visual.point_count", text},
                                        {"visual.quantization_scale_m", text},
                                        {"visual.origin_xyz", text}};
    if (auto shape = frames::valid_image(texts, size)) {
        if (shape->width == 0 || shape->height == 0) std::abort();
    }
    if (auto numbers = frames::vector_metadata(texts, "visual.origin_xyz", 3)) {
        if (numbers->size() != 3) std::abort();
    }
    // The result is dropped because nothing is known about such metadata in advance; the call only
    // has to return.
    static_cast<void>(frames::validate_compressed(texts, frames::kQuantizedPointCloud, bytes));
    return 0;
}
