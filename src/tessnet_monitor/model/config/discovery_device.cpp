/*
 * Holds the writer instantiations that the header's extern lines declare; the two lists have to
 * match.
 */
#include "tessnet_monitor/model/config/discovery_device.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetDiscoveryManagedEntity);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetDiscoveryDevice);
VANTOR_RECORD_INSTANTIATE_WRITERS(std::vector<tessnet_monitor::model::TessnetDiscoveryDevice>);
