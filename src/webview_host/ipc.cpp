#include "webview_host/ipc.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>

#include "webview_host/application.hpp"
#include "webview_host/bridge_script.hpp"
#include "webview_host/host_core.hpp"
#include "webview_host/main_thread.hpp"

namespace vantor::webview_host {
namespace {

// The text of a failure that carries none (a handler threw something other than an exception).
constexpr const char* kUnknownFailure = "unknown error";
constexpr const char* kOutOfMemory = "the answer could not be written: out of memory";

// The answer as JSON text, and whether it settles the call as success. A value the JSON
// writer refuses becomes a failure with the writer's message.
std::pair<bool, std::string> answer_json(const IpcOutcome& outcome) {
  using nlohmann::json;
  if (!outcome.ok()) return {false, json_string(outcome.error())};
  try {
    return {true, outcome.value().dump(-1, ' ', false, json::error_handler_t::replace)};
  } catch (const std::exception& e) {
    return {false, json_string(e.what())};
  } catch (...) {
    return {false, json_string(kUnknownFailure)};
  }
}

boost::asio::awaitable<void> run_spawned(IpcDispatcher::SpawnedHandler handler, Invocation invocation) {
  IpcOutcome outcome = IpcOutcome::success(nullptr);
  try {
    outcome = co_await handler(invocation);
  } catch (const std::exception& e) {
    outcome = IpcOutcome::failure(std::string("command ") + invocation.command + " failed: " + e.what());
  } catch (...) {
    // Whatever a handler throws ends here: nothing crosses into the window's main loop.
    outcome = IpcOutcome::failure(std::string("command ") + invocation.command + " failed: " + kUnknownFailure);
  }
  invocation.reply.send(outcome);
}

}  // namespace

ReplyRoute::ReplyRoute(std::shared_ptr<HostCore> core, std::uint64_t window_serial, std::string call_id)
    : core_(std::move(core)),
      window_serial_(window_serial),
      call_id_(std::move(call_id)),
      used_(std::make_unique<std::atomic<bool>>(false)) {}

bool ReplyRoute::send(const IpcOutcome& outcome) {
  if (!core_ || used_->exchange(true)) return false;
  try {
    auto [ok, text] = answer_json(outcome);
    core_->deliver_to_window(window_serial_, settle_script(call_id_, ok, text));
  } catch (const std::bad_alloc&) {
    // An answer too large for the memory left: the call fails with a short text instead of
    // the failure ending the program (this may run on the window's main thread).
    note_main_loop_failure();
    try {
      core_->deliver_to_window(window_serial_, settle_script(call_id_, false, json_string(kOutOfMemory)));
    } catch (...) {
    }
  }
  return true;
}

bool IpcDispatcher::add_inline(std::string name, InlineHandler handler) {
  return commands_.emplace(std::move(name), Handler(std::in_place_index<0>, std::move(handler))).second;
}

bool IpcDispatcher::add_spawned(std::string name, SpawnedHandler handler) {
  return commands_.emplace(std::move(name), Handler(std::in_place_index<1>, std::move(handler))).second;
}

void IpcDispatcher::dispatch(Invocation invocation) const {
  require_main_thread("IpcDispatcher::dispatch");
  auto found = commands_.find(invocation.command);
  if (found == commands_.end()) {
    invocation.reply.send(IpcOutcome::failure("command " + invocation.command + " not found"));
    return;
  }
  if (const auto* inline_handler = std::get_if<0>(&found->second)) {
    IpcOutcome outcome = IpcOutcome::failure("");
    try {
      outcome = (*inline_handler)(invocation);
    } catch (const std::exception& e) {
      outcome = IpcOutcome::failure("command " + invocation.command + " failed: " + e.what());
    } catch (...) {
      outcome = IpcOutcome::failure("command " + invocation.command + " failed: " + kUnknownFailure);
    }
    invocation.reply.send(outcome);
    return;
  }
  auto executor = invocation.app->executor();
  boost::asio::co_spawn(executor, run_spawned(std::get<1>(found->second), std::move(invocation)),
                        boost::asio::detached);
}

}  // namespace vantor::webview_host
