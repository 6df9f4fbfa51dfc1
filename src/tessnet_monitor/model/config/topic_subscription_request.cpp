/*
 * Instantiates the readers that the header declares extern.
 */
#include "tessnet_monitor/model/config/topic_subscription_request.hpp"

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::TessnetTopicSubscriptionRequest);
