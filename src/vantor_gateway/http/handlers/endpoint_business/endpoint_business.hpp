#pragma once

// The endpoint-business routes: POST /tessnet/team/mode (the team-mode request itself),
// /tessnet/startup-queue, /tessnet/relocalization/seed and /activate-map (each naming its
// connection). The endpoint's answer (200, a refusal included) or the text (400).

#include <string>

#include "record/record.hpp"
#include "vantor_gateway/http/router.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "vantor_gateway/operations/gateway_records.hpp"

namespace vantor_gateway::http::endpoint_business {

// Both keys required; the array form lists them in this order.
struct QueueRequest {
  std::string connection_id;
  StartupQueueRequest request;
  bool operator==(const QueueRequest&) const = default;
};

struct SeedRequest {
  std::string connection_id;
  vantor_gateway::SeedRequest request;
  bool operator==(const SeedRequest&) const = default;
};

struct MapRequest {
  std::string connection_id;
  std::string path;  // sent as given
  bool operator==(const MapRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<QueueRequest>) {
  using vantor::record::field;
  return vantor::record::record<QueueRequest>("QueueRequest", field("connectionId", &QueueRequest::connection_id),
                                              field("request", &QueueRequest::request));
}

constexpr auto describe(vantor::record::type_tag<SeedRequest>) {
  using vantor::record::field;
  return vantor::record::record<SeedRequest>("SeedRequest", field("connectionId", &SeedRequest::connection_id),
                                          field("request", &SeedRequest::request));
}

constexpr auto describe(vantor::record::type_tag<MapRequest>) {
  using vantor::record::field;
  return vantor::record::record<MapRequest>("MapRequest", field("connectionId", &MapRequest::connection_id),
                                            field("path", &MapRequest::path));
}

RouteHandler set_team_mode();
RouteHandler startup_queue();
RouteHandler relocalization_seed();
RouteHandler relocalization_activate_map();

}  // namespace vantor_gateway::http::endpoint_business
