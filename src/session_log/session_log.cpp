/*
 * Writes session events to a file through a background thread, with a direct path for when that
 * thread cannot be relied on. Start-up prunes old files, opens the new one, publishes the path and
 * the sender through atomics, starts the writer and installs the terminate hook, in that order.
 * emit encodes on the caller's thread and queues the line; until a sender is published it appends
 * directly, as record_panic does each time. The first path and sender published stay in place for
 * later calls of init.
 */
#include "session_log/session_log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "diagnostics/redaction.hpp"
#include "platform/thread_name.hpp"
#include "record/record.hpp"
#include "session_log/line_queue.hpp"
#include "session_log/session_file.hpp"

namespace vantor::session_log {
namespace {

// Set once by the first successful `init` and never freed: readers on any thread, the
// terminate handler included, may hold them until the process ends.
std::atomic<const std::filesystem::path*> g_session_path{nullptr};
std::atomic<LineSender*> g_sender{nullptr};
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

// `path` refers to the copy that std::thread keeps for the thread, so it outlives the init call
// that started it.
void writer_loop(AppendFile file, const std::filesystem::path& path, LineReceiver receiver) {
  platform::set_current_thread_name("vantor-session-log");
  while (auto line = receiver.receive()) {
    // An error code converts to false on success, so `continue` here means that the line was
    // written. Otherwise the file is opened again by name and the line tried once more.
    if (!write_line(file, path, *line)) continue;
    std::error_code error;
    AppendFile reopened = AppendFile::open(path, error);
    if (error) continue;  // the line is lost; the old handle stays in use
    file = std::move(reopened);
    (void)write_line(file, path, *line);
  }
}

std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    // Rethrowing is the way to reach the exception's type and its what() text from an
    // exception_ptr.
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return std::string("terminate called after throwing an instance of std::exception: ") +
           error.what();
  } catch (...) {
    return "terminate called after throwing a non-standard exception";
  }
}

[[noreturn]] void on_terminate() {
  // Recorded first, because the previous handler is not expected to return; abort() covers the
  // case where it does.
  record_panic(describe_current_exception());
  if (const std::terminate_handler previous = g_previous_terminate.load(); previous != nullptr) {
    previous();
  }
  std::abort();
}

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace detail {

std::error_code init_with_clock(const std::filesystem::path& log_folder, std::string_view version,
                                const UnixClock& clock) {
  std::error_code error;
  std::filesystem::create_directories(log_folder, error);
  if (error) return error;
  // Runs before the new file is created, so that file comes on top of the ones kept.
  prune_session_files(log_folder);

  const std::filesystem::path path =
      log_folder / (std::string(kSessionFilePrefix) + format_stamp(clock()) + ".jsonl");
  AppendFile file = AppendFile::open(path, error);
  if (error) return error;

  const std::filesystem::path* expected_path = nullptr;
  auto* stored_path = new std::filesystem::path(path);
  // A later init loses this exchange and frees its own copy, so direct appends keep going to the
  // first path.
  if (!g_session_path.compare_exchange_strong(expected_path, stored_path)) delete stored_path;

  LineChannel channel = make_line_channel(kQueueCapacityLines);
  LineSender* expected_sender = nullptr;
  // The winner's sender is released to the global pointer and never destroyed, so its writer keeps
  // waiting for lines. For a loser, the reset below drops the only sender.
  if (g_sender.compare_exchange_strong(expected_sender, channel.sender.get())) {
    (void)channel.sender.release();
  }
  channel.sender.reset();  // a later init's queue closes at once and its writer ends

  try {
    // If the thread cannot start, the receiver moved into it is destroyed, which closes the queue
    // and makes try_send return false.
    std::thread(writer_loop, std::move(file), path, std::move(channel.receiver)).detach();
  } catch (const std::system_error&) {
    // Without a writer every emit drops its line; start-up goes on.
  }

  // Comes after the path is stored, so that a panic has a file to go to.
  install_panic_hook();

  Json fields = Json::object();
  fields["version"] = std::string(version);
  fields["pid"] = static_cast<std::uint64_t>(::getpid());
  emit("session.start", fields);
  return {};
}

}  // namespace detail

std::error_code init(const std::filesystem::path& log_folder, std::string_view version) {
  return detail::init_with_clock(log_folder, version, system_unix_seconds);
}

void emit(std::string_view event, const Json& fields) {
  auto line = encode_line(event, fields);
  if (!line) return;
  // The acquire load pairs with the exchange in init, so a non-null pointer leads to a fully built
  // sender.
  if (LineSender* sender = g_sender.load(std::memory_order_acquire); sender != nullptr) {
    (void)sender->try_send(std::move(*line));
    return;
  }
  (void)append_line_direct(*line);
}

void record_session_event(std::string_view event, const std::optional<Json>& fields) {
  const std::string name = diagnostics::sanitize_text(event);
  if (name.empty()) return;
  // An explicit JSON null counts as no fields.
  const bool given = fields.has_value() && !fields->is_null();
  emit(name, given ? *fields : Json::object());
}

std::optional<std::string> record_session_event_command(const Json& arguments) {
  auto event = record::from_command<std::string>("record_session_event", "event", arguments);
  // The result is an error text, so an absent one means that the arguments were accepted, not that
  // the line reached the file.
  if (!event) return event.error().text;
  std::optional<Json> fields;
  if (arguments.is_object()) {
    if (const auto found = arguments.find("fields"); found != arguments.end()) fields = *found;
  }
  record_session_event(event.value(), fields);
  return std::nullopt;
}

std::error_code append_line_direct(std::string_view line) {
  const std::filesystem::path* path = g_session_path.load(std::memory_order_acquire);
  // Before init has stored a path, the line is dropped and success is reported.
  if (path == nullptr) return {};
  return append_line_to(*path, line);
}

void record_panic(std::string_view description) {
  Json fields = Json::object();
  fields["message"] = diagnostics::sanitize_text(description);
  // Skips the queue, since the process may end before the writer thread gets to the line.
  if (auto line = encode_line("session.panic", fields)) (void)append_line_direct(*line);
}

void install_panic_hook() {
  const std::terminate_handler current = std::get_terminate();
  // Chaining the hook in front of itself would only write each panic twice.
  if (current == &on_terminate) return;
  // Stored before the hook goes live, so a terminate right after the switch already finds the
  // handler to chain to.
  g_previous_terminate.store(current);
  std::set_terminate(&on_terminate);
}

}  // namespace vantor::session_log
