#include "lib/forwarders.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "ble/controller.hpp"
#include "record/record.hpp"
#include "vantor_gateway/http/events/latest_point_clouds.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "webview_host/event_forwarder.hpp"

namespace vantor::desktop {
namespace {

namespace asio = boost::asio;
using vantor_gateway::SharedGateway;
using vantor_gateway::http::events::LatestPointCloudEvents;
using vantor_gateway::http::events::VisualEvent;

constexpr auto kPointCloudFlush = std::chrono::milliseconds(100);

struct PendingClouds {
  std::mutex mutex;
  LatestPointCloudEvents events;
  std::atomic<bool> ended{false};
};

void emit_visual(webview_host::Application& app, const VisualEvent& event) {
  app.emit(kVisualEvent, record::to_value(*event));
}

asio::awaitable<void> receive_visual(webview_host::Application& app,
                                     async::BroadcastReceiver<tessnet_monitor::model::TessnetVisualSampleEvent> rx,
                                     std::shared_ptr<PendingClouds> pending) {
  for (;;) {
    auto received = co_await async::async_recv(rx, asio::use_awaitable);
    if (received.status == async::RecvStatus::lagged) continue;
    if (!received) break;
    VisualEvent event = *received.value;
    if (event->sample.visual_kind == "point_cloud") {
      std::lock_guard lock(pending->mutex);
      pending->events.push(std::move(event));
    } else {
      emit_visual(app, event);
    }
  }
  pending->ended = true;
}

asio::awaitable<void> flush_visual(webview_host::Application& app, std::shared_ptr<PendingClouds> pending) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!pending->ended) {
    timer.expires_after(kPointCloudFlush);
    co_await timer.async_wait(asio::use_awaitable);
    std::vector<VisualEvent> ready;
    {
      std::lock_guard lock(pending->mutex);
      ready = pending->events.drain();
    }
    for (const auto& event : ready) emit_visual(app, event);
  }
}

}  // namespace

void start_telemetry_event_forwarder(webview_host::Application& app) {
  auto& gateway = app.state<SharedGateway>();
  webview_host::start_event_forwarder(app, gateway->subscribe_telemetry(), kTelemetryEvent,
                                      [](const auto& event) { return record::to_value(event); });
}

void start_visual_event_forwarder(webview_host::Application& app) {
  auto& gateway = app.state<SharedGateway>();
  auto pending = std::make_shared<PendingClouds>();
  asio::co_spawn(app.executor(), receive_visual(app, gateway->subscribe_visual(), pending), asio::detached);
  asio::co_spawn(app.executor(), flush_visual(app, pending), asio::detached);
}

void start_shell_event_forwarder(webview_host::Application& app) {
  auto& gateway = app.state<SharedGateway>();
  webview_host::start_event_forwarder(app, gateway->subscribe_shell(), kShellEvent,
                                      [](const auto& event) { return record::to_value(event); });
}

void start_ble_event_forwarder(webview_host::Application& app) {
  auto& controller = app.state<ble::BleController>();
  webview_host::start_event_forwarder(app, controller.subscribe(), kBleEvent,
                                      [](const auto& snapshot) { return ble::to_json(snapshot); });
}

}  // namespace vantor::desktop
