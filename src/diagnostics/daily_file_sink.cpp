#include "diagnostics/daily_file_sink.hpp"

#include <chrono>

#include "diagnostics/tracing_log.hpp"

namespace vantor::diagnostics {

void DailyUtcFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
  const std::string name = daily_file_name(unix_seconds);
  if (name != current_name_ || file_ == nullptr) {
    close();
    // "e": close-on-exec, so that programs the process starts do not inherit the log.
    file_ = std::fopen((folder_ / name).c_str(), "abe");
    current_name_ = name;
    full_ = false;
    stopped_ = false;
    dropped_ = 0;
    reported_dropped_ = 0;
    size_bytes_ = 0;
    if (file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0) {
      const long at = std::ftell(file_);
      size_bytes_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
  }
  if (file_ == nullptr) return;  // the folder went away; try again with the next line
  const bool routine = msg.level < spdlog::level::warn;
  if (stopped_ || (full_ && routine)) {
    ++dropped_;
    return;
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (!full_ && size_bytes_ + formatted.size() > limit_bytes_) {
    full_ = true;
    notice(msg, "log file reached its size limit; the rest of the day's routine lines are dropped, warnings and "
                "errors are still written",
           "diagnostics.log.file_full", "");
    if (routine) {
      ++dropped_;
      return;
    }
  }
  if (full_) {
    // Past the limit only warnings and errors, each after the count of the routine lines
    // left out before it, and only up to a reserve: the folder's bound holds.
    if (size_bytes_ + formatted.size() > limit_bytes_ + reserve_bytes()) {
      stopped_ = true;
      notice(msg, "log file reached its reserve for warnings and errors; the rest of the day's lines are dropped",
             "diagnostics.log.file_full", ",\"dropped_before\":" + std::to_string(dropped_));
      ++dropped_;
      return;
    }
    if (dropped_ > reported_dropped_) {
      notice(msg, "routine log lines were dropped since the file reached its size limit", "diagnostics.log.lines_dropped",
             ",\"dropped\":" + std::to_string(dropped_ - reported_dropped_));
      reported_dropped_ = dropped_;
    }
  }
  std::fwrite(formatted.data(), 1, formatted.size(), file_);
  size_bytes_ += formatted.size();
}

void DailyUtcFileSink::notice(const spdlog::details::log_msg& msg, const std::string& text, const std::string& event,
                              const std::string& more_fields) {
  // Written through the formatter as a structured line of its own, stamped like the rest.
  const std::string payload = "{\"fields\":{\"message\":\"" + text + "\",\"event\":\"" + event +
                              "\",\"limit_bytes\":" + std::to_string(limit_bytes_) + more_fields +
                              "},\"target\":\"vantor_gcs::diagnostics\"}";
  const spdlog::details::log_msg line_msg(msg.time, {}, "vantor.structured", spdlog::level::warn, payload);
  spdlog::memory_buf_t line;
  formatter_->format(line_msg, line);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_bytes_ += line.size();
}

void DailyUtcFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

void DailyUtcFileSink::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace vantor::diagnostics
