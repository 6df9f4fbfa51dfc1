/*
 * Instantiates both records' writers, matching the extern declarations in their header.
 */
#include "tessnet_monitor/model/localization/localization_snapshot.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::LocalizationTransform);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetLocalizationSnapshot);
