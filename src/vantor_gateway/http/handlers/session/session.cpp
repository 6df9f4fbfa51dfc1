/*
 * Answers the gateway's status, takes configuration updates and records the console's error
 * reports. The first two work through the shared gateway, while an error report goes straight to
 * the diagnostics. An update is merged and validated before the restart is scheduled, so a refused
 * one never gets that far.
 */
#include "vantor_gateway/http/handlers/session/session.hpp"

#include "diagnostics/frontend_error.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::http::session {

GatewayStatus without_lan_token(GatewayStatus status) {
  // Without a "#", find gives npos and substr keeps the whole URL; "host/#abc" becomes "host/".
  for (auto& url : status.lan_urls) url = url.substr(0, url.find('#'));
  return status;
}

boost::asio::awaitable<HttpResponse> gateway_status(SharedGateway gateway, HttpRequest, std::string) {
  auto status = without_lan_token(co_await gateway->status());
  co_return json_text(200, vantor::record::to_text(status));
}

RouteHandler update_gateway_config() {
  return json_route<GatewayConfigUpdate>(
      [](SharedGateway gateway, GatewayConfigUpdate update) -> boost::asio::awaitable<HttpResponse> {
        GatewayConfig config = apply_config_update(co_await gateway->web_source(), update);
        auto checked = validate_gateway_config(config);
        if (!checked.ok()) co_return api_error(400, checked.error());
        gateway->schedule_http_restart(std::move(config));
        // The answer echoes the update as it was read; the merged `config` was moved away above.
        co_return json_text(200, vantor::record::to_text(update));
      });
}

RouteHandler frontend_error() {
  return [](SharedGateway, HttpRequest request, std::string) -> boost::asio::awaitable<HttpResponse> {
    auto report = vantor::diagnostics::read_frontend_error_body(request.body);
    if (!report.ok()) co_return body_parse_refusal(report.error());
    vantor::diagnostics::record_frontend_error(std::move(report).value());
    HttpResponse r;
    r.status = 204;
    co_return r;
  };
}

}  // namespace vantor_gateway::http::session
