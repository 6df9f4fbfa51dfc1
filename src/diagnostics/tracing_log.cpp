#include "diagnostics/tracing_log.hpp"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "diagnostics/daily_file_sink.hpp"
#include "diagnostics/log_pruning.hpp"
#include "platform/thread_name.hpp"

namespace vantor::diagnostics {
namespace {

using Json = nlohmann::ordered_json;

// Lines of structured events arrive preformatted under this logger name; everything else
// comes from libraries through spdlog's plain interface.
constexpr const char* kStructuredLoggerName = "vantor.structured";
constexpr const char* kLibraryLoggerName = "spdlog";
constexpr std::size_t kWriterQueueLines = 8192;

std::int64_t unix_seconds_of(spdlog::log_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::tm utc_calendar(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds < 0 ? 0 : unix_seconds);
  std::tm calendar{};
  gmtime_r(&t, &calendar);
  return calendar;
}

std::string rfc3339(spdlog::log_clock::time_point time) {
  const std::tm calendar = utc_calendar(unix_seconds_of(time));
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() % 1'000'000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec, static_cast<long long>(micros < 0 ? 0 : micros));
  return buffer;
}

const char* level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

class JsonLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    std::string line = "{\"timestamp\":\"" + rfc3339(msg.time) + "\",\"level\":\"" +
                       level_text(msg.level) + "\",";
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == kStructuredLoggerName &&
        payload.size() > 1) {
      line.append(payload.substr(1));
    } else {
      Json rest = Json::object();
      rest["fields"] = {{"message", std::string(payload)}};
      rest["target"] = std::string(msg.logger_name.data(), msg.logger_name.size());
      line.append(rest.dump(-1, ' ', false, Json::error_handler_t::replace).substr(1));
    }
    line.push_back('\n');
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<JsonLineFormatter>();
  }
};

constexpr auto kFlushInterval = std::chrono::seconds(1);

struct TracingState {
  // The only owner of the writer: the loggers hold it weakly, so dropping it at exit
  // drains the queue and joins the writer.
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<DailyUtcFileSink> sink;
  std::shared_ptr<spdlog::logger> structured;
  std::shared_ptr<spdlog::logger> library;
};

std::mutex g_init_mutex;
// Set once by the first successful start: it keeps the background writer alive. Taken
// away and released at exit, after which events go nowhere.
std::atomic<TracingState*> g_state{nullptr};
// Held by the periodic flush and by the drain at exit, so neither meets a writer gone.
std::mutex g_flush_mutex;
// Callers on other threads that may still hold the state; the drain at exit releases it
// only once none does.
std::atomic<int> g_state_users{0};

// Counts its thread in before reading the state. Both steps are sequentially consistent
// with the drain's exchange and count, so a state read here is never released under it.
class StateUse {
 public:
  StateUse() {
    g_state_users.fetch_add(1);
    state_ = g_state.load();
  }
  ~StateUse() { g_state_users.fetch_sub(1); }
  StateUse(const StateUse&) = delete;
  StateUse& operator=(const StateUse&) = delete;
  TracingState* get() const { return state_; }

 private:
  TracingState* state_ = nullptr;
};

// Lines reach the disk within a second even when no error forces a flush.
void flush_periodically() {
  platform::set_current_thread_name("vantor-log-flush");
  for (;;) {
    std::this_thread::sleep_for(kFlushInterval);
    std::lock_guard lock(g_flush_mutex);
    TracingState* state = g_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    state->structured->flush();
  }
}

// At exit every queued line is written, the file flushed and the writer released. The
// library logger stays with spdlog's registry, which owns it until the process ends.
void drain_at_exit() {
  std::unique_ptr<TracingState> state;
  {
    std::lock_guard lock(g_flush_mutex);
    state.reset(g_state.exchange(nullptr));
  }
  if (state == nullptr) return;
  // Logging never waits for the disk, so a caller still inside leaves soon.
  while (g_state_users.load() != 0) std::this_thread::yield();
  state->pool.reset();
  state->sink->flush();
}

// Routine debug lines (a link's probes, say) stay out of the file unless asked for.
spdlog::level::level_enum file_threshold() {
  const char* debug = std::getenv(kDebugLogVariable);
  return debug != nullptr && std::string_view(debug) == "1" ? spdlog::level::trace : spdlog::level::info;
}

}  // namespace

std::string daily_file_name(std::int64_t unix_seconds) {
  const std::tm calendar = utc_calendar(unix_seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, ".%04d-%02d-%02d", calendar.tm_year + 1900, calendar.tm_mon + 1,
                calendar.tm_mday);
  return std::string(kTracingFilePrefix) + buffer;
}

std::optional<std::string> init_logging(const std::filesystem::path& log_folder) {
  std::lock_guard lock(g_init_mutex);
  if (g_state.load() != nullptr) return std::nullopt;

  std::error_code error;
  std::filesystem::create_directories(log_folder, error);
  if (error) return error.message();
  if (auto prune_error = prune_logs(log_folder)) return prune_error;

  try {
    auto state = std::make_unique<TracingState>();
    state->pool = std::make_shared<spdlog::details::thread_pool>(
        kWriterQueueLines, 1, [] { platform::set_current_thread_name("vantor-log-writer"); });
    auto sink = std::make_shared<DailyUtcFileSink>(log_folder, kDailyFileLimitBytes);
    sink->set_formatter(std::make_unique<JsonLineFormatter>());
    state->sink = sink;
    // A full queue drops the oldest lines: callers never wait for the disk.
    state->structured = std::make_shared<spdlog::async_logger>(
        kStructuredLoggerName, sink, state->pool, spdlog::async_overflow_policy::overrun_oldest);
    state->library = std::make_shared<spdlog::async_logger>(
        kLibraryLoggerName, sink, state->pool, spdlog::async_overflow_policy::overrun_oldest);
    for (auto* logger : {state->structured.get(), state->library.get()}) {
      logger->set_level(file_threshold());
      logger->flush_on(spdlog::level::err);
    }
    spdlog::set_default_logger(state->library);
    g_state.store(state.release(), std::memory_order_release);
    std::thread(flush_periodically).detach();
    std::atexit(drain_at_exit);
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }

  spawn_log_pruner(log_folder);
  return std::nullopt;
}

bool event_enabled(Level level) {
  const StateUse use;
  TracingState* state = use.get();
  return state != nullptr && state->structured->should_log(to_spdlog(level));
}

void log_event(Level level, std::string_view target, const nlohmann::ordered_json& fields) {
  const StateUse use;
  TracingState* state = use.get();
  if (state == nullptr || !state->structured->should_log(to_spdlog(level))) return;
  Json rest = Json::object();
  rest["fields"] = fields.is_object() ? fields : Json::object();
  rest["target"] = std::string(target);
  const std::string payload = rest.dump(-1, ' ', false, Json::error_handler_t::replace);
  state->structured->log(to_spdlog(level), "{}", payload);
}

void flush_tracing_log() {
  const StateUse use;
  if (TracingState* state = use.get(); state != nullptr) state->structured->flush();
}

}  // namespace vantor::diagnostics
