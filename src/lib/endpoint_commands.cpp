// The rows of the endpoint's features, topics, runtime logs and configuration. The feature,
// topic and runtime-log rows await the gateway operation their route runs; the configuration
// rows call the configuration service directly, with the same values as their routes.
#include "lib/commands.hpp"
#include "tessnet_monitor/services/configuration/requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {

namespace {

namespace configuration = tessnet_monitor::services::configuration::requests;
namespace config_types = tessnet_monitor::model::types::configuration;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::TessnetTopicSubscriptionRequest;
using tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest;
using vantor_gateway::MonitorAnswer;
using vantor_gateway::SharedGateway;
using vantor_gateway::TessnetMonitorSnapshot;

boost::asio::awaitable<MonitorAnswer> answered(configuration::Awaitable operation) {
  auto replied = co_await std::move(operation);
  if (auto* error = std::get_if<ReplyError>(&replied)) co_return MonitorAnswer::failure(std::move(error->text));
  co_return MonitorAnswer(std::get<TessnetMonitorSnapshot>(std::move(replied)));
}

// A configuration row whose `request` record goes to the service whole.
template <class Record, class Operation>
void add_configuration(CommandTable& table, const char* name, Operation operation) {
  table.add(spawned_command(
      name, [operation](SharedGateway& g, Record request) { return answered(operation(g->monitor(), std::move(request))); },
      shared<SharedGateway>("gateway"), arg<Record>("request")));
}

}  // namespace

void register_endpoint_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "tessnet_monitor_request_feature_list",
      [](SharedGateway& g, std::string id) { return g->request_feature_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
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
  table.add(spawned_command(
      "tessnet_monitor_request_topic_subscription",
      [](SharedGateway& g, TessnetTopicSubscriptionRequest r) { return g->request_topic_subscription(std::move(r)); },
      gateway, arg<TessnetTopicSubscriptionRequest>("request")));
  table.add(spawned_command(
      "tessnet_monitor_request_runtime_log_list",
      [](SharedGateway& g, std::string id) { return g->request_runtime_log_list(std::move(id)); }, gateway,
      arg<std::string>("connectionId")));
  table.add(spawned_command(
      "tessnet_monitor_request_runtime_log_read",
      [](SharedGateway& g, TessnetRuntimeLogReadRequest r) { return g->request_runtime_log_read(std::move(r)); },
      gateway, arg<TessnetRuntimeLogReadRequest>("request")));

  table.add(spawned_command(
      "tessnet_monitor_request_configuration_list",
      [](SharedGateway& g, std::string id) { return answered(configuration::list(g->monitor(), std::move(id))); },
      gateway, arg<std::string>("connectionId")));
  // An absent or null locale is the empty text, which asks for "zh-CN"; likewise the variant.
  table.add(spawned_command(
      "tessnet_monitor_request_configuration_describe",
      [](SharedGateway& g, std::string id, std::string resource, std::optional<std::string> locale) {
        return answered(configuration::describe(g->monitor(), std::move(id), std::move(resource),
                                                std::move(locale).value_or("")));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("resourceId"),
      optional_arg<std::string>("locale")));
  table.add(spawned_command(
      "tessnet_monitor_request_configuration_get",
      [](SharedGateway& g, std::string id, std::string resource, std::optional<std::string> variant) {
        return answered(configuration::get(g->monitor(), std::move(id), std::move(resource),
                                           std::move(variant).value_or("")));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("resourceId"),
      optional_arg<std::string>("variantId")));
  add_configuration<config_types::TessnetConfigPatchRequest>(
      table, "tessnet_monitor_request_configuration_patch",
      [](auto state, auto request) { return configuration::patch(std::move(state), std::move(request)); });
  add_configuration<config_types::TessnetConfigApplyRequest>(
      table, "tessnet_monitor_request_configuration_apply",
      [](auto state, auto request) { return configuration::apply(std::move(state), std::move(request)); });
  add_configuration<config_types::TessnetConfigVariantRequest>(
      table, "tessnet_monitor_request_configuration_variant_list",
      [](auto state, auto request) { return configuration::variant_list(std::move(state), std::move(request)); });
  add_configuration<config_types::TessnetConfigVariantCreateRequest>(
      table, "tessnet_monitor_request_configuration_variant_create",
      [](auto state, auto request) { return configuration::variant_create(std::move(state), std::move(request)); });
  add_configuration<config_types::TessnetConfigVariantSaveCurrentRequest>(
      table, "tessnet_monitor_request_configuration_variant_save_current", [](auto state, auto request) {
        return configuration::variant_save_current(std::move(state), std::move(request));
      });
  add_configuration<config_types::TessnetConfigVariantActivateRequest>(
      table, "tessnet_monitor_request_configuration_variant_activate",
      [](auto state, auto request) { return configuration::variant_activate(std::move(state), std::move(request)); });
  add_configuration<config_types::TessnetConfigVariantDeleteRequest>(
      table, "tessnet_monitor_request_configuration_variant_delete",
      [](auto state, auto request) { return configuration::variant_delete(std::move(state), std::move(request)); });
}

}  // namespace vantor::desktop
