// The rows of the endpoint's features, topics, runtime logs and configuration: each awaits
// the gateway operation its route runs, so a command and its route give the same answer.
#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/config/topic_subscription_request.hpp"
#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor::desktop {

namespace {

using tessnet_monitor::model::TessnetTopicSubscriptionRequest;
using tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest;
using vantor_gateway::MonitorAnswer;
using vantor_gateway::SharedGateway;
using vantor_gateway::VantorGateway;

// A configuration row whose `request` record goes to its gateway operation whole.
template <class Record>
void add_configuration(CommandTable& table, const char* name,
                       boost::asio::awaitable<MonitorAnswer> (VantorGateway::*operation)(Record)) {
  // Record is deduced from the member pointer's parameter, so a new row names only its command and
  // its operation, and the type read from "request" cannot drift from the one the operation takes.
  // The pointer is captured by value because the handler is used after this function has returned.
  // The gateway handle is dereferenced before .* picks the operation.
  table.add(spawned_command(
      name, [operation](SharedGateway& g, Record request) { return ((*g).*operation)(std::move(request)); },
      shared<SharedGateway>("gateway"), arg<Record>("request")));
}

}  // namespace

// The rows come in two shapes. Short calls take their values as separate named arguments, such as
// connectionId; the others take one record under the key "request". The command names and argument
// keys are what the page sends, so renaming one here breaks its callers.
void register_endpoint_commands(CommandTable& table) {
  // One description of the gateway argument serves the rows written out below; add_configuration
  // builds the same one for its own rows.
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "tessnet_monitor_request_feature_list",
      [](SharedGateway& g, std::string id) { return g->request_feature_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
  // The argument list must follow the order of the lambda's parameters after the gateway. Both
  // values here are strings, so swapping connectionId and featureName would still compile and
  // would send the name as the connection.
  table.add(spawned_command(
      "tessnet_monitor_request_feature_detail",
      [](SharedGateway& g, std::string id, std::string name) {
        return g->request_feature_detail(std::move(id), std::move(name));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("featureName")));
  table.add(spawned_command(
      "tessnet_monitor_request_feature_start",
      [](SharedGateway& g, std::string id, std::string name) {
        return g->request_feature_start(std::move(id), std::move(name));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("featureName")));
  table.add(spawned_command(
      "tessnet_monitor_request_feature_stop",
      [](SharedGateway& g, std::string id, std::string name) {
        return g->request_feature_stop(std::move(id), std::move(name));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("featureName")));
  table.add(spawned_command(
      "tessnet_monitor_request_topic_list",
      [](SharedGateway& g, std::string id) { return g->request_topic_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
  // The page wraps this record as {"request": {...}}, while the HTTP route takes the same record
  // as its whole body.
  table.add(spawned_command(
      "tessnet_monitor_request_topic_subscription",
      [](SharedGateway& g, TessnetTopicSubscriptionRequest r) { return g->request_topic_subscription(std::move(r)); },
      gateway, arg<TessnetTopicSubscriptionRequest>("request")));
  table.add(spawned_command(
      "tessnet_monitor_request_runtime_log_list",
      [](SharedGateway& g, std::string id) { return g->request_runtime_log_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
  // The row does no checking of its own: a maxBytes of 0 is passed on, and the refusal text comes
  // back from the operation.
  table.add(spawned_command(
      "tessnet_monitor_request_runtime_log_read",
      [](SharedGateway& g, TessnetRuntimeLogReadRequest r) { return g->request_runtime_log_read(std::move(r)); },
      gateway, arg<TessnetRuntimeLogReadRequest>("request")));

  table.add(spawned_command(
      "tessnet_monitor_request_configuration_list",
      [](SharedGateway& g, std::string id) { return g->request_configuration_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
  // An absent or null locale is the empty text, which asks for "zh-CN"; likewise the variant.
  table.add(spawned_command(
      "tessnet_monitor_request_configuration_describe",
      [](SharedGateway& g, std::string id, std::string resource, std::optional<std::string> locale) {
        // The optional lets the page leave the key out or send null. The describe route is
        // stricter and answers a null locale with status 422, so the two doors differ for that one
        // input.
        return g->request_configuration_describe(std::move(id), std::move(resource), std::move(locale).value_or(""));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("resourceId"),
      optional_arg<std::string>("locale")));
  table.add(spawned_command(
      "tessnet_monitor_request_configuration_get",
      [](SharedGateway& g, std::string id, std::string resource, std::optional<std::string> variant) {
        // With variantId null or left out, the operation receives an empty string instead of an
        // optional, so it has a single form of "no variant given" to handle.
        return g->request_configuration_get(std::move(id), std::move(resource), std::move(variant).value_or(""));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("resourceId"),
      optional_arg<std::string>("variantId")));
  // From here on the rows differ only in name and operation. A refusal such as a stale
  // expectedRevision in a patch is the operation's own and passes through unchanged.
  add_configuration(table, "tessnet_monitor_request_configuration_patch", &VantorGateway::request_configuration_patch);
  add_configuration(table, "tessnet_monitor_request_configuration_apply", &VantorGateway::request_configuration_apply);
  add_configuration(table, "tessnet_monitor_request_configuration_variant_list",
                    &VantorGateway::request_configuration_variant_list);
  add_configuration(table, "tessnet_monitor_request_configuration_variant_create",
                    &VantorGateway::request_configuration_variant_create);
  add_configuration(table, "tessnet_monitor_request_configuration_variant_save_current",
                    &VantorGateway::request_configuration_variant_save_current);
  add_configuration(table, "tessnet_monitor_request_configuration_variant_activate",
                    &VantorGateway::request_configuration_variant_activate);
  add_configuration(table, "tessnet_monitor_request_configuration_variant_delete",
                    &VantorGateway::request_configuration_variant_delete);
}

}  // namespace vantor::desktop
