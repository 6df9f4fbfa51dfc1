/*
 * Cuts a queue item down to the settings a save sends, and instantiates the record readers and
 * writers that the header declares extern.
 */
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"

namespace tessnet_monitor::model::types::endpoint_business {

TessnetStartupQueueItem configuration_only(const TessnetStartupQueueItem& item) {
    // Starting from a fresh item instead of clearing a copy means that a member added to the
    // struct stays out of a save until it is copied here too.
    TessnetStartupQueueItem out;
    out.feature_name = item.feature_name;
    out.enabled = item.enabled;
    out.completion_mode = item.completion_mode;
    out.delay_sec = item.delay_sec;
    out.timeout_sec = item.timeout_sec;
    return out;
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueItem);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueItem);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetStartupQueueResult);
