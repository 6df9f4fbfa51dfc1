#pragma once

// The endpoint-management routes: features, topics, runtime logs and configuration. Each
// reads its record, runs the gateway operation its desktop command runs, and answers the
// snapshot (200) or the operation's text as {"error": text} (400).

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::monitor {

RouteHandler request_feature_list();
RouteHandler request_feature_detail();
RouteHandler request_feature_start();
RouteHandler request_feature_stop();
RouteHandler request_topic_list();
RouteHandler request_topic_subscription();
RouteHandler request_runtime_log_list();
RouteHandler request_runtime_log_read();

RouteHandler request_configuration_list();
RouteHandler request_configuration_describe();
RouteHandler request_configuration_get();
RouteHandler request_configuration_patch();
RouteHandler request_configuration_apply();
RouteHandler request_configuration_variant_list();
RouteHandler request_configuration_variant_create();
RouteHandler request_configuration_variant_save_current();
RouteHandler request_configuration_variant_activate();
RouteHandler request_configuration_variant_delete();

}  // namespace vantor_gateway::http::monitor
