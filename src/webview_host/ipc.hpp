#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace vantor::webview_host {

class Application;
class HostCore;

// What a command answers: one JSON value, or one error text.
class IpcOutcome {
 public:
  static IpcOutcome success(nlohmann::ordered_json value) { return IpcOutcome(std::in_place_index<0>, std::move(value)); }
  static IpcOutcome failure(std::string error) { return IpcOutcome(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  const nlohmann::ordered_json& value() const { return std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  IpcOutcome(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
  std::variant<nlohmann::ordered_json, std::string> state_;
};

// Where the answer to one console call goes. Move-only; the first `send` from any thread
// answers the call (delivered on the main thread), later ones do nothing. A route dropped
// without an answer sends nothing: the console's promise stays pending.
class ReplyRoute {
 public:
  ReplyRoute() = default;
  ReplyRoute(std::shared_ptr<HostCore> core, std::uint64_t window_serial, std::string call_id);
  ReplyRoute(ReplyRoute&&) noexcept = default;
  ReplyRoute& operator=(ReplyRoute&&) noexcept = default;

  // False when this route had already answered (or is empty).
  bool send(const IpcOutcome& outcome);
  bool replied() const { return !core_ || used_->load(); }

 private:
  std::shared_ptr<HostCore> core_;
  std::uint64_t window_serial_ = 0;
  std::string call_id_;
  std::unique_ptr<std::atomic<bool>> used_;
};

// One console call as the host hands it over. The application outlives every invocation:
// detached command tasks that are still running when it goes are dropped with the executor.
struct Invocation {
  std::string command;
  nlohmann::ordered_json args;  // the console's argument value, normally an object
  std::string window_label;     // the calling window
  Application* app = nullptr;
  ReplyRoute reply;
};

// Commands by name. An inline handler runs on the main thread and its outcome is the
// answer; a spawned handler becomes a detached task on the application's executor and its
// outcome is sent when it completes. A name not registered is answered with
// "command <name> not found". Registration happens before the application is built.
class IpcDispatcher {
 public:
  using InlineHandler = std::function<IpcOutcome(Invocation&)>;
  using SpawnedHandler = std::function<boost::asio::awaitable<IpcOutcome>(Invocation&)>;

  // False when the name is already taken.
  bool add_inline(std::string name, InlineHandler handler);
  bool add_spawned(std::string name, SpawnedHandler handler);
  bool contains(const std::string& name) const { return commands_.contains(name); }
  std::size_t size() const { return commands_.size(); }

  // Answers `invocation` or hands it to its task; called on the main thread.
  void dispatch(Invocation invocation) const;

 private:
  using Handler = std::variant<InlineHandler, SpawnedHandler>;
  std::map<std::string, Handler, std::less<>> commands_;
};

}  // namespace vantor::webview_host
