// The endpoint-management operations: features, topics, runtime logs and configuration,
// thin over the monitor's services, so a desktop command and its route give the same
// snapshot and the same texts.

#include "tessnet_monitor/services/configuration/requests.hpp"
#include "tessnet_monitor/services/requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace requests = tessnet_monitor::services::requests;
namespace configuration = tessnet_monitor::services::configuration::requests;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::ReplyOr;

namespace {

// Shared ending of the operations that wait for the vehicle's side: awaits a service call and
// turns its snapshot or error into the gateway's answer. The awaitable is taken by value, so it
// lives in this coroutine's frame until it is done.
asio::awaitable<MonitorAnswer> answered(asio::awaitable<ReplyOr<TessnetMonitorSnapshot>> operation) {
  // An awaitable can be awaited once and only as an rvalue, hence the move.
  auto replied = co_await std::move(operation);
  co_return answer(std::move(replied));
}

}  // namespace

// The pattern for the waiting operations below: build the wrapped service call, then await it.
// Arguments come by value, so the coroutine owns them even if the caller's own strings are gone
// when it resumes.
asio::awaitable<MonitorAnswer> VantorGateway::request_feature_list(std::string connection_id) {
  // Building the awaitable runs nothing yet; the service starts when it is awaited on the next
  // line.
  auto running = answered(requests::tessnet_monitor_request_feature_list_inner(monitor_, std::move(connection_id)));
  co_return co_await std::move(running);
}

// Both arguments are strings and nothing but their order tells them apart: the connection first,
// then the feature. The same holds for start and stop.
asio::awaitable<MonitorAnswer> VantorGateway::request_feature_detail(std::string connection_id,
                                                                     std::string feature_name) {
  auto running = answered(requests::tessnet_monitor_request_feature_detail_inner(monitor_, std::move(connection_id),
                                                                                 std::move(feature_name)));
  co_return co_await std::move(running);
}

asio::awaitable<MonitorAnswer> VantorGateway::request_feature_start(std::string connection_id,
                                                                    std::string feature_name) {
  // Sends the start request and answers with the snapshot the service returns, so the caller needs
  // no second call to see the result.
  auto running = answered(requests::tessnet_monitor_request_feature_start_inner(monitor_, std::move(connection_id),
                                                                                std::move(feature_name)));
  co_return co_await std::move(running);
}

asio::awaitable<MonitorAnswer> VantorGateway::request_feature_stop(std::string connection_id,
                                                                   std::string feature_name) {
  auto running = answered(requests::tessnet_monitor_request_feature_stop_inner(monitor_, std::move(connection_id),
                                                                               std::move(feature_name)));
  co_return co_await std::move(running);
}

// Unlike the feature requests, the topic services return at once, with nothing to await. They take
// the monitor by reference, which is enough for a call that ends before this coroutine does.
asio::awaitable<MonitorAnswer> VantorGateway::request_topic_list(std::string connection_id) {
  co_return answer(requests::tessnet_monitor_request_topic_list_inner(*monitor_, connection_id));
}

// One operation takes the whole subscription request. It is passed on without a move, since the
// service finishes with it before the coroutine ends.
asio::awaitable<MonitorAnswer> VantorGateway::request_topic_subscription(
    tessnet_monitor::model::TessnetTopicSubscriptionRequest request) {
  co_return answer(requests::tessnet_monitor_request_topic_subscription_inner(*monitor_, request));
}

asio::awaitable<MonitorAnswer> VantorGateway::request_runtime_log_list(std::string connection_id) {
  auto running =
      answered(requests::tessnet_monitor_request_runtime_log_list_inner(monitor_, std::move(connection_id)));
  co_return co_await std::move(running);
}

// The request is moved into the service because that call outlasts this statement and must keep
// its own copy.
asio::awaitable<MonitorAnswer> VantorGateway::request_runtime_log_read(
    tessnet_monitor::model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest request) {
  auto running = answered(requests::tessnet_monitor_request_runtime_log_read_inner(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

// The configuration operations take the same path as the features, through the configuration
// services instead.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_list(std::string connection_id) {
  auto running = answered(configuration::list(monitor_, std::move(connection_id)));
  co_return co_await std::move(running);
}

// Three strings in a row: connection, resource and locale. A swapped pair would still compile, so
// their order must match the service's.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_describe(std::string connection_id,
                                                                             std::string resource_id,
                                                                             std::string locale) {
  auto running = answered(
      configuration::describe(monitor_, std::move(connection_id), std::move(resource_id), std::move(locale)));
  co_return co_await std::move(running);
}

// Takes a variant in third place where describe takes a locale; the types are the same, so the
// compiler will not notice a mix-up.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_get(std::string connection_id,
                                                                        std::string resource_id,
                                                                        std::string variant_id) {
  auto running = answered(
      configuration::get(monitor_, std::move(connection_id), std::move(resource_id), std::move(variant_id)));
  co_return co_await std::move(running);
}

// From here on the arguments travel in one request record, moved through unread, so checks on its
// fields belong to the service and its error comes back through answered.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_patch(
    config_types::TessnetConfigPatchRequest request) {
  auto running = answered(configuration::patch(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

// Applying is a separate request from patching; this operation does not send a patch first.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_apply(
    config_types::TessnetConfigApplyRequest request) {
  auto running = answered(configuration::apply(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

// The variant operations each have a service call and, apart from this one, change something; all
// of them answer in the same form.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_variant_list(
    config_types::TessnetConfigVariantRequest request) {
  auto running = answered(configuration::variant_list(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_variant_create(
    config_types::TessnetConfigVariantCreateRequest request) {
  auto running = answered(configuration::variant_create(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

// Nothing is read from the current configuration here; the request goes on as it came.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_variant_save_current(
    config_types::TessnetConfigVariantSaveCurrentRequest request) {
  auto running = answered(configuration::variant_save_current(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_variant_activate(
    config_types::TessnetConfigVariantActivateRequest request) {
  auto running = answered(configuration::variant_activate(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

// No check is made here on whether the variant is in use; whatever the service decides reaches the
// caller as a snapshot or an error.
asio::awaitable<MonitorAnswer> VantorGateway::request_configuration_variant_delete(
    config_types::TessnetConfigVariantDeleteRequest request) {
  auto running = answered(configuration::variant_delete(monitor_, std::move(request)));
  co_return co_await std::move(running);
}

}  // namespace vantor_gateway
