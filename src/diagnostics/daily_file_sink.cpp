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
    size_bytes_ = 0;
    if (file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0) {
      const long at = std::ftell(file_);
      size_bytes_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
  }
  if (file_ == nullptr) return;  // the folder went away; try again with the next line
  if (full_) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (size_bytes_ + formatted.size() > limit_bytes_) {
    full_ = true;
    // Written through the formatter as a structured line of its own, stamped like the rest.
    const std::string payload =
        "{\"fields\":{\"message\":\"log file reached its size limit; the rest of the day's lines are dropped\","
        "\"event\":\"diagnostics.log.file_full\",\"limit_bytes\":" +
        std::to_string(limit_bytes_) + "},\"target\":\"vantor_gcs::diagnostics\"}";
    const spdlog::details::log_msg notice(msg.time, {}, "vantor.structured", spdlog::level::warn, payload);
    spdlog::memory_buf_t line;
    formatter_->format(notice, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    return;
  }
  std::fwrite(formatted.data(), 1, formatted.size(), file_);
  size_bytes_ += formatted.size();
}

void DailyUtcFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

void DailyUtcFileSink::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace vantor::diagnostics
