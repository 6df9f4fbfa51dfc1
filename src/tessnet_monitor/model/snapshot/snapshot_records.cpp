/*
 * Instantiates the record writers of the snapshot types here, in one translation unit, from the
 * records nested inside others up to the whole monitor snapshot.
 */
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetManagedEntitySnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetAuthorityLeaseSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetConnectionSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetVehicleSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetMonitorSnapshot);
