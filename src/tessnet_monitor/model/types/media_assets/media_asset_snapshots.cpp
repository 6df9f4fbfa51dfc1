#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetMediaAssetSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetItemSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetPageSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetMediaExportResult);
