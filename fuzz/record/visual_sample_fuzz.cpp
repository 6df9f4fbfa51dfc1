// Stream samples and catalogs from a vehicle through the topic and visual-sample rules,
// and the raw bytes as every metadata text those rules parse. Whatever is accepted must
// write as valid JSON, the same on both writers, with a transform of 16 finite numbers.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "record/record.hpp"
#include "tessnet_monitor/model/topics/topic_catalog.hpp"
#include "tessnet_monitor/model/topics/topic_sample.hpp"
#include "tessnet_monitor/model/topics/visual_sample.hpp"

using namespace tessnet_monitor;
using namespace tessnet_monitor::model;

namespace {

template <class T>
void check_written(const T& record) {
    const std::string text = vantor::record::to_text(record);
    if (!vantor::record::parse_json(text)) std::abort();
    // Stricter than parsing alone: the value path must give the same text byte for byte, so key
    // order and number formatting count too.
    if (vantor::record::value_text(vantor::record::to_value(record)) != text) std::abort();
}

// An absent transform passes; one that is present must be JSON text holding a flat array of 16
// numbers.
void check_transform(const std::optional<std::string>& transform) {
    if (!transform) return;
    auto parsed = vantor::record::parse_json(*transform);
    if (!parsed || !parsed.value().is_array() || parsed.value().size() != 16) std::abort();
    for (const auto& number : parsed.value()) {
        // The type test comes first because get<double> throws on a value that is not a number.
        if (!number.is_number() || !std::isfinite(number.get<double>())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const protocol::ByteSpan bytes(data, size);
    if (auto sample = protocol::decode_stream_sample(bytes)) {
        // The topic snapshot consumes its sample, so it gets a copy; the original must stay intact
        // until accept_visual_sample takes it below.
        auto copy = *sample;
        const auto topic = topic_sample_snapshot(std::move(copy), {std::nullopt, nullptr, "endpoint", nullptr, 1});
        check_written(topic);
        if (auto event = accept_visual_sample(std::move(*sample), {std::nullopt, "role", nullptr, nullptr, 1})) {
            check_transform(event->reference_from_source);
            const auto stored = stored_visual_sample(*event);
            // The bound applies to the length of the base64 text itself, not to the bytes it
            // encodes.
            if (stored.data_base64.size() > kStoredVisualPayloadBytes) std::abort();
            check_written(*event);
            check_written(stored);
        }
    }
    if (auto catalog = protocol::decode_stream_catalog(bytes)) check_written(topic_list_snapshot(*catalog, 1));

    const std::string text(reinterpret_cast<const char*>(data), size);
    // The whole input stands under every key, so whichever entry a rule reads, it meets the raw
    // bytes.
    const protocol::TextMap metadata = {{"visual.reference_from_source", text},
                                        {"visual.reference_from_source.translation_xyz", text},
                                        {"visual.reference_from_source.rotation_xyzw", text},
                                        {"visual.step", text}};
    for (const auto kind : {VisualKind::image, VisualKind::marker_array, VisualKind::point_cloud}) {
        check_transform(reference_from_source(metadata, kind));
    }
    // Splitting the input lets the two texts differ, which the map above cannot do: 5 bytes give 2
    // for the translation and 3 for the rotation, and an empty input gives two empty texts.
    const protocol::TextMap pose = {{"visual.reference_from_source.translation_xyz", text.substr(0, size / 2)},
                                    {"visual.reference_from_source.rotation_xyzw", text.substr(size / 2)}};
    check_transform(reference_from_source(pose, VisualKind::point_cloud));
    // The result is dropped; the call only has to return on arbitrary text.
    static_cast<void>(visual_row_stride(metadata));
    // An empty list passes, but an empty name within it does not.
    for (const auto& node : publisher_nodes(text)) {
        if (node.empty()) std::abort();
    }
    return 0;
}
