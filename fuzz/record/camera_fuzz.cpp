// The camera request on every reading path (record_paths.hpp says what is checked), and a
// vehicle's camera catalog payload through the exact decoder into the catalog record, which
// must write the same text both ways.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace media = tessnet_monitor::model::types::media;
    using vantor::record::fuzzing::require;
    vantor::record::fuzzing::check<media::TessnetCameraRequest>(vantor::record::fuzzing::Input(
        std::string_view(reinterpret_cast<const char*>(data), size)));

    org::tessnet::media::v1::CameraCatalogSnapshot message;
    if (tessnet::profiles::decode({data, size}, &message)) return 0;
    const auto catalog = media::camera_catalog_snapshot(message, 1);
    if (!catalog) return 0;
    require(catalog.value().cameras.size() <= 32);
    const std::string text = vantor::record::to_text(catalog.value());
    require(vantor::record::value_text(vantor::record::to_value(catalog.value())) == text);
    require(vantor::record::parse_json(text).ok());
    return 0;
}
