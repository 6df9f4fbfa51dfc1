#pragma once

// The IPC command table: one descriptor per command (name, inline or spawned, its
// arguments in reading order, the operation and the writer of its result). Each subsystem
// registers its own rows; `dispatcher()` hands the table to the window host.
//
// Arguments are read by key from the call's argument object, in the declared order; the
// first failure is the answer and the operation is not called. Shared objects (the
// gateway, the BLE controller, the start-up clock, the application) come from the host's
// managed state, never from the argument object.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/or_error.hpp"
#include "record/record.hpp"
#include "webview_host/application.hpp"
#include "webview_host/ipc.hpp"

namespace vantor::desktop {

using webview_host::Application;
using webview_host::Invocation;
using webview_host::IpcOutcome;

enum class CommandMode { inline_call, spawned };

// One argument as the table lists it: its key and what it is ("gateway", "text", "u16",
// "record", ...); `optional` arguments may be absent or null.
struct ArgumentSpec {
  std::string key;
  std::string kind;
  bool optional = false;
};

struct CommandDescriptor {
  std::string name;
  CommandMode mode = CommandMode::inline_call;
  std::vector<ArgumentSpec> arguments;
  webview_host::IpcDispatcher::InlineHandler run_inline;
  webview_host::IpcDispatcher::SpawnedHandler run_spawned;
};

class CommandTable {
 public:
  // False when the name is taken already (the first row stays).
  bool add(CommandDescriptor descriptor);
  const CommandDescriptor* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return rows_.size(); }
  // The window host's dispatcher over every row.
  webview_host::IpcDispatcher dispatcher() const;

 private:
  std::map<std::string, CommandDescriptor, std::less<>> rows_;
};

// ---- Argument kinds ----

// A value read from the argument object under `key`.
template <class T>
struct Arg {
  using value_type = T;
  std::string_view key;
};
// The same, absent or null meaning "not given".
template <class T>
struct OptionalArg {
  using value_type = std::optional<T>;
  std::string_view key;
};
// A shared object of the host's managed state, of type T, declared under `key`.
template <class T>
struct SharedArg {
  using value_type = std::reference_wrapper<T>;
  std::string_view key;
};
struct AppArg {
  using value_type = std::reference_wrapper<Application>;
};

template <class T>
Arg<T> arg(std::string_view key) {
  return {key};
}
template <class T>
OptionalArg<T> optional_arg(std::string_view key) {
  return {key};
}
template <class T>
SharedArg<T> shared(std::string_view key) {
  return {key};
}
inline AppArg app_arg() { return {}; }

namespace detail {

template <class T>
std::string kind_name() {
  if constexpr (std::is_same_v<T, std::string>) return "text";
  else if constexpr (std::is_same_v<T, bool>) return "flag";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return "texts";
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return "bytes";
  else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return "json";
  else return "record";
}

template <class T>
ArgumentSpec spec_of(const Arg<T>& a) {
  return {std::string(a.key), kind_name<T>(), false};
}
template <class T>
ArgumentSpec spec_of(const OptionalArg<T>& a) {
  return {std::string(a.key), kind_name<T>(), true};
}
template <class T>
ArgumentSpec spec_of(const SharedArg<T>& a) {
  return {std::string(a.key), std::string(a.key), false};
}
inline ArgumentSpec spec_of(const AppArg&) { return {"app", "app", false}; }

// A JSON value passes unchanged; other kinds through the record engine's readers.
template <class T>
platform::OrError<T> read_value(std::string_view command, std::string_view key, const nlohmann::ordered_json& args) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    if (std::string fault = record::detail::argument_fault(command, key, args); !fault.empty()) {
      return platform::OrError<T>::failure(record::detail::invalid_args(command, key, fault));
    }
    return *args.find(std::string(key));
  } else {
    auto read = record::from_command<T>(command, key, args);
    if (!read) return platform::OrError<T>::failure(read.error().text);
    return std::move(read).value();
  }
}

template <class T>
bool read_one(const Arg<T>& a, std::string_view command, Invocation& call, std::optional<T>& out,
              std::string& error) {
  auto read = read_value<T>(command, a.key, call.args);
  if (!read) {
    error = read.error();
    return false;
  }
  out.emplace(std::move(read).value());
  return true;
}

template <class T>
bool read_one(const OptionalArg<T>& a, std::string_view command, Invocation& call,
              std::optional<std::optional<T>>& out, std::string& error) {
  const auto& args = call.args;
  auto found = args.is_object() ? args.find(std::string(a.key)) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    out.emplace(std::nullopt);
    return true;
  }
  auto read = read_value<T>(command, a.key, args);
  if (!read) {
    error = read.error();
    return false;
  }
  out.emplace(std::move(read).value());
  return true;
}

template <class T>
bool read_one(const SharedArg<T>&, std::string_view, Invocation& call, std::optional<std::reference_wrapper<T>>& out,
              std::string&) {
  out.emplace(call.app->state<T>());
  return true;
}

inline bool read_one(const AppArg&, std::string_view, Invocation& call,
                     std::optional<std::reference_wrapper<Application>>& out, std::string&) {
  out.emplace(*call.app);
  return true;
}

// Reads every argument in order; the first failure is the error and nothing later is read.
template <class... A>
bool read_all(std::string_view command, Invocation& call, const std::tuple<A...>& specs,
              std::tuple<std::optional<typename A::value_type>...>& values, std::string& error) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && read_one(std::get<I>(specs), command, call, std::get<I>(values), error)), ...);
    return ok;
  }(std::index_sequence_for<A...>{});
}

template <class F, class... V>
decltype(auto) apply_values(F& op, std::tuple<std::optional<V>...>& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return op(std::move(*std::get<I>(values))...);
  }(std::index_sequence_for<V...>{});
}

template <class T>
concept HasToJson = requires(const T& v) {
  { to_json(v) } -> std::convertible_to<nlohmann::ordered_json>;
};

// The result writer: a record's own JSON writer, or the record engine's.
template <class T>
nlohmann::ordered_json write_result(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return value;
  else if constexpr (HasToJson<T>) return to_json(value);
  else return record::to_value(value);
}

template <class T>
struct IsOrError : std::false_type {};
template <class T>
struct IsOrError<platform::OrError<T>> : std::true_type {};
template <class T>
struct IsRecordResult : std::false_type {};
template <class T>
struct IsRecordResult<record::Result<T, std::string>> : std::true_type {};

}  // namespace detail

// What an operation's return becomes: a value or null, or its error text unchanged.
template <class R>
IpcOutcome to_outcome(R&& result) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, IpcOutcome>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return result ? IpcOutcome::failure(*result) : IpcOutcome::success(nullptr);
  } else if constexpr (detail::IsOrError<T>::value || detail::IsRecordResult<T>::value) {
    if (!result.ok()) return IpcOutcome::failure(result.error());
    return IpcOutcome::success(detail::write_result(result.value()));
  } else {
    return IpcOutcome::success(detail::write_result(result));
  }
}

// A row answered on the main thread: `op` takes the read values in order and returns a
// value, an error-or-value, or an optional error text (none: null).
template <class Op, class... A>
CommandDescriptor inline_command(std::string name, Op op, A... args) {
  CommandDescriptor row;
  row.name = name;
  row.mode = CommandMode::inline_call;
  row.arguments = {detail::spec_of(args)...};
  row.run_inline = [name, op = std::move(op), specs = std::make_tuple(args...)](Invocation& call) mutable {
    std::tuple<std::optional<typename A::value_type>...> values;
    std::string error;
    if (!detail::read_all(name, call, specs, values, error)) return IpcOutcome::failure(std::move(error));
    if constexpr (std::is_void_v<decltype(detail::apply_values(op, values))>) {
      detail::apply_values(op, values);
      return IpcOutcome::success(nullptr);
    } else {
      return to_outcome(detail::apply_values(op, values));
    }
  };
  return row;
}

namespace detail {
// The adapter of a spawned row. A coroutine of its own, so that the operation and the
// argument list live in the task's frame, not in the table.
template <class Op, class... A>
boost::asio::awaitable<IpcOutcome> run_adapter(std::string name, Op op, std::tuple<A...> specs, Invocation& call) {
  std::tuple<std::optional<typename A::value_type>...> values;
  std::string error;
  if (!read_all(name, call, specs, values, error)) co_return IpcOutcome::failure(std::move(error));
  // The awaitable is made in a statement of its own: gcc 12 destroys the temporaries of a
  // co_await operand twice.
  auto pending = apply_values(op, values);
  auto result = co_await std::move(pending);
  co_return to_outcome(std::move(result));
}
}  // namespace detail

// A row answered from a task on the executor: `op` takes the read values in order and
// returns an awaitable of what an inline operation returns.
template <class Op, class... A>
CommandDescriptor spawned_command(std::string name, Op op, A... args) {
  CommandDescriptor row;
  row.name = name;
  row.mode = CommandMode::spawned;
  row.arguments = {detail::spec_of(args)...};
  row.run_spawned = [name, op = std::move(op), specs = std::make_tuple(args...)](Invocation& call) {
    return detail::run_adapter(name, op, specs, call);
  };
  return row;
}

}  // namespace vantor::desktop
