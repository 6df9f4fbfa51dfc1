// The media-asset query and requests on every reading path (record_paths.hpp says what is
// checked), a query that reads on to the vehicle's list request, and a vehicle's listed item
// through the exact decoder into the item record, which must write the same text both ways.
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace media = tessnet_monitor::model::types::media;
    using vantor::record::fuzzing::check;
    using vantor::record::fuzzing::require;
    const vantor::record::fuzzing::Input input(
        std::string_view(reinterpret_cast<const char*>(data), size));
    check<media::TessnetMediaAssetQuery>(input);
    check<media::TessnetMediaAssetListRequest>(input);
    check<media::TessnetMediaAssetDownloadRequest>(input);
    if (const auto query = vantor::record::from_body<media::TessnetMediaAssetQuery>(input.bytes)) {
        const auto request = media::media_asset_list_request(query.value());
        if (request) require(request.value().page_size() == query.value().page_size);
    }

    org::tessnet::media::v1::MediaAssetItem message;
    if (tessnet::profiles::decode({data, size}, &message)) return 0;
    const auto item = media::media_asset_item(message);
    if (!item) return 0;
    require(item.value().asset.sha256_hex.size() == 64);
    const std::string text = vantor::record::to_text(item.value());
    require(vantor::record::value_text(vantor::record::to_value(item.value())) == text);
    require(vantor::record::parse_json(text).ok());
    return 0;
}
