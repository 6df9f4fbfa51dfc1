#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetMediaAssetQuery);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetListRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetDownloadRequest);
