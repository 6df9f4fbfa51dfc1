/*
 * Carries broadcast events from the gateway and the BLE controller to the application's windows.
 * For telemetry, shell output and BLE status, a start function takes the managed source,
 * subscribes and spawns a loop, which gives its receiver, event name, JSON conversion and report
 * texts to `webview_host::forward_events`; visual events go to their own module. Receivers and
 * options are moved along, but the application is held by reference and must outlive the tasks.
 */
#include "lib/forwarders.hpp"

#include <string>

#include "app/shell/startup.hpp"
#include "ble/controller.hpp"
#include "record/record.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {
namespace {

namespace asio = boost::asio;
using tessnet_monitor::model::TessnetShellOutputEvent;
using tessnet_monitor::model::TessnetTelemetrySnapshotEvent;
using vantor_gateway::SharedGateway;
using webview_host::PassThroughTexts;

// The second text is built from the count lost: 12 gives "Telemetry event forwarder lagged by 12
// samples". The tests compare these lines word for word.
PassThroughTexts telemetry_texts() {
  return {"Telemetry event delivery failed: ",
          [](std::uint64_t n) { return "Telemetry event forwarder lagged by " + std::to_string(n) + " samples"; }};
}

PassThroughTexts shell_texts() {
  return {"Shell output event delivery failed: ",
          [](std::uint64_t n) { return "Shell output event forwarder lagged by " + std::to_string(n) + " messages"; }};
}

PassThroughTexts ble_texts() {
  return {"BLE session event delivery failed: ",
          [](std::uint64_t n) { return "BLE session event forwarder lagged by " + std::to_string(n) + " snapshots"; }};
}

// Records `mark` on the program's start-up clock when the loop starts; a host without one
// (a test's) records nothing.
ForwarderOptions marking(webview_host::Application& app, const char* mark) {
  ForwarderOptions options;
  if (auto* clock = app.try_state<std::shared_ptr<startup::StartupClock>>()) {
    // The closure holds its own shared pointer to the clock, but of `mark` only the address, so
    // callers must pass text that lives as long as the loop, such as a literal.
    options.started = [clock = *clock, mark] { clock->record_event(mark); };
  }
  return options;
}

template <class T>
void spawn(webview_host::Application& app, asio::awaitable<T> task) {
  // With `detached` nobody learns that the task ended, and an exception leaving it is dropped.
  asio::co_spawn(app.executor(), std::move(task), asio::detached);
}

}  // namespace

asio::awaitable<void> forward_telemetry(webview_host::Application& app,
                                        async::BroadcastReceiver<TessnetTelemetrySnapshotEvent> receiver,
                                        ForwarderOptions options) {
  // An `awaitable` is lazy, so the loop does nothing until it is awaited below. Unlike the shell
  // and BLE loops, this one also passes a function that takes a key from each event.
  auto loop = webview_host::forward_events(
      app, std::move(receiver), kTelemetryEvent, [](const auto& event) { return record::to_value(event); },
      telemetry_texts(), std::move(options),
      [](const TessnetTelemetrySnapshotEvent& event) { return tessnet_monitor::model::latest_key(event); });
  co_await std::move(loop);
}

asio::awaitable<void> forward_shell_output(webview_host::Application& app,
                                           async::BroadcastReceiver<TessnetShellOutputEvent> receiver,
                                           ForwarderOptions options) {
  auto loop = webview_host::forward_events(
      app, std::move(receiver), kShellEvent, [](const auto& event) { return record::to_value(event); },
      shell_texts(), std::move(options));
  co_await std::move(loop);
}

asio::awaitable<void> forward_ble_status(webview_host::Application& app,
                                         async::BroadcastReceiver<ble::BleStatusSnapshot> receiver,
                                         ForwarderOptions options) {
  auto loop = webview_host::forward_events(
      app, std::move(receiver), kBleEvent, [](const auto& snapshot) { return ble::to_json(snapshot); }, ble_texts(),
      std::move(options));
  co_await std::move(loop);
}

void start_telemetry_event_forwarder(webview_host::Application& app) {
  auto& gateway = app.state<SharedGateway>();
  // The subscription is made while the arguments are evaluated, before the task first runs, so
  // events sent in between wait in the receiver, up to the channel's capacity.
  spawn(app, forward_telemetry(app, gateway->subscribe_telemetry(), marking(app, "native.telemetryForwarderStarted")));
}

void start_visual_event_forwarder(webview_host::Application& app) {
  visual_event_forwarder::start(app, marking(app, "native.visualForwarderStarted"));
}

void start_shell_event_forwarder(webview_host::Application& app) {
  auto& gateway = app.state<SharedGateway>();
  // No start mark is given here or for BLE, so both loops run with default options.
  spawn(app, forward_shell_output(app, gateway->subscribe_shell()));
}

void start_ble_event_forwarder(webview_host::Application& app) {
  auto& controller = app.state<ble::BleController>();
  spawn(app, forward_ble_status(app, controller.subscribe()));
}

}  // namespace vantor::desktop
