/*
 * Builds the handlers that pass a request record to one gateway operation and turn its result into
 * an HTTP answer. Control runs through one generic helper: json_route supplies the record, the
 * operation is started with it, and the awaited result becomes a snapshot or an error. Two thinner
 * helpers unpack the common records into plain strings before calling the operation. Each public
 * function only picks the record type and the operation, so a change to awaiting or answering
 * belongs in the generic helper.
 */
#include "vantor_gateway/http/handlers/monitor/endpoint_routes.hpp"

#include "vantor_gateway/http/handlers/monitor/endpoint_requests.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/http/handlers/session/monitor_routes.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/config/topic_subscription_request.hpp"
#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway::http::monitor {

namespace asio = boost::asio;
using session::monitor_answer;
using tessnet_monitor::model::TessnetTopicSubscriptionRequest;
using tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest;

namespace {

// A route whose record goes to the operation whole.
template <class Record, class Operation>
RouteHandler whole(Operation operation) {
  // `operation` is copied into the closure so it outlasts this call. A coroutine frame keeps
  // parameters but not captures, so the closure must still exist when the body reads it.
  return json_route<Record>([operation](SharedGateway gateway, Record record) -> asio::awaitable<HttpResponse> {
    // The gateway is passed by reference, while the coroutine's own `gateway` parameter stays in
    // the frame until the answer is built. The record is moved out and must not be read
    // afterwards.
    auto running = operation(*gateway, std::move(record));
    co_return monitor_answer(co_await std::move(running));
  });
}

// features/detail, start and stop.
template <class Operation>
RouteHandler named_feature(Operation operation) {
  // Both values are strings, so swapping them would still compile: the connection goes first, the
  // feature name second.
  return whole<FeatureDetailRequest>([operation](VantorGateway& g, FeatureDetailRequest r) {
    return operation(g, std::move(r.connection_id), std::move(r.feature_name));
  });
}

// The routes whose body names only the connection.
template <class Operation>
RouteHandler on_connection(Operation operation) {
  // Unpacks the record so that operations taking a bare id need no knowledge of the request type.
  return whole<ConnectionRequest>(
      [operation](VantorGateway& g, ConnectionRequest r) { return operation(g, std::move(r.connection_id)); });
}

}  // namespace

RouteHandler request_feature_list() {
  return on_connection([](VantorGateway& g, std::string id) { return g.request_feature_list(std::move(id)); });
}

// The two lambda strings arrive in the order named_feature passes them and must keep it.
RouteHandler request_feature_detail() {
  return named_feature([](VantorGateway& g, std::string id, std::string name) {
    return g.request_feature_detail(std::move(id), std::move(name));
  });
}

RouteHandler request_feature_start() {
  return named_feature([](VantorGateway& g, std::string id, std::string name) {
    return g.request_feature_start(std::move(id), std::move(name));
  });
}

RouteHandler request_feature_stop() {
  return named_feature([](VantorGateway& g, std::string id, std::string name) {
    return g.request_feature_stop(std::move(id), std::move(name));
  });
}

RouteHandler request_topic_list() {
  return on_connection([](VantorGateway& g, std::string id) { return g.request_topic_list(std::move(id)); });
}

// The record type is spelled out because `whole` cannot deduce it from the lambda; the lambda's
// parameter has to accept that same type.
RouteHandler request_topic_subscription() {
  return whole<TessnetTopicSubscriptionRequest>(
      [](VantorGateway& g, TessnetTopicSubscriptionRequest r) { return g.request_topic_subscription(std::move(r)); });
}

RouteHandler request_runtime_log_list() {
  return on_connection([](VantorGateway& g, std::string id) { return g.request_runtime_log_list(std::move(id)); });
}

// The read request stays in one piece, so a field added to it reaches the gateway without a change
// here.
RouteHandler request_runtime_log_read() {
  return whole<TessnetRuntimeLogReadRequest>(
      [](VantorGateway& g, TessnetRuntimeLogReadRequest r) { return g.request_runtime_log_read(std::move(r)); });
}

RouteHandler request_configuration_list() {
  return on_connection([](VantorGateway& g, std::string id) { return g.request_configuration_list(std::move(id)); });
}

// Shares its record with the get route, so a body with `variantId` is still accepted. The third
// argument is the locale, empty when absent.
RouteHandler request_configuration_describe() {
  return whole<ConfigurationResourceRequest>([](VantorGateway& g, ConfigurationResourceRequest r) {
    return g.request_configuration_describe(std::move(r.connection_id), std::move(r.resource_id),
                                            std::move(r.locale));
  });
}

// The third argument here is the variant, not the locale. Both are strings, so the compiler would
// not notice one passed for the other.
RouteHandler request_configuration_get() {
  return whole<ConfigurationResourceRequest>([](VantorGateway& g, ConfigurationResourceRequest r) {
    return g.request_configuration_get(std::move(r.connection_id), std::move(r.resource_id),
                                       std::move(r.variant_id));
  });
}

// Nothing in the patch is checked or altered here; a refusal by the operation comes back as a 400
// through monitor_answer.
RouteHandler request_configuration_patch() {
  return whole<config_types::TessnetConfigPatchRequest>(
      [](VantorGateway& g, config_types::TessnetConfigPatchRequest r) {
        return g.request_configuration_patch(std::move(r));
      });
}

// Apply has its own record type and operation, so this handler does not run a patch first.
RouteHandler request_configuration_apply() {
  return whole<config_types::TessnetConfigApplyRequest>(
      [](VantorGateway& g, config_types::TessnetConfigApplyRequest r) {
        return g.request_configuration_apply(std::move(r));
      });
}

// Takes a configuration record rather than ConnectionRequest, so on_connection cannot serve this
// list as it does the others.
RouteHandler request_configuration_variant_list() {
  return whole<config_types::TessnetConfigVariantRequest>(
      [](VantorGateway& g, config_types::TessnetConfigVariantRequest r) {
        return g.request_configuration_variant_list(std::move(r));
      });
}

// The record is moved at each hop, from the coroutine into the lambda and on into the operation.
RouteHandler request_configuration_variant_create() {
  return whole<config_types::TessnetConfigVariantCreateRequest>(
      [](VantorGateway& g, config_types::TessnetConfigVariantCreateRequest r) {
        return g.request_configuration_variant_create(std::move(r));
      });
}

RouteHandler request_configuration_variant_save_current() {
  return whole<config_types::TessnetConfigVariantSaveCurrentRequest>(
      [](VantorGateway& g, config_types::TessnetConfigVariantSaveCurrentRequest r) {
        return g.request_configuration_variant_save_current(std::move(r));
      });
}

// The client gets its answer only after the awaited activation has finished, as with the other
// operations run through `whole`.
RouteHandler request_configuration_variant_activate() {
  return whole<config_types::TessnetConfigVariantActivateRequest>(
      [](VantorGateway& g, config_types::TessnetConfigVariantActivateRequest r) {
        return g.request_configuration_variant_activate(std::move(r));
      });
}

RouteHandler request_configuration_variant_delete() {
  return whole<config_types::TessnetConfigVariantDeleteRequest>(
      [](VantorGateway& g, config_types::TessnetConfigVariantDeleteRequest r) {
        return g.request_configuration_variant_delete(std::move(r));
      });
}

}  // namespace vantor_gateway::http::monitor
