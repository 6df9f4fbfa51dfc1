#pragma once

// The tracing log's file sink: appends to "vantor-gcs.jsonl.<UTC date of the record>",
// starting a new file when the date changes, and writes no more than a byte limit into one
// file: the line that would cross it is replaced by one notice, and the day's later lines
// are dropped. The pruner bounds the folder; this bounds the file it always keeps.

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace vantor::diagnostics {

// Half the folder's bound, so today's file and the newest older ones fit it together.
inline constexpr std::uint64_t kDailyFileLimitBytes = 26'214'400;

class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyUtcFileSink(std::filesystem::path folder, std::uint64_t limit_bytes)
      : folder_(std::move(folder)), limit_bytes_(limit_bytes) {}
  ~DailyUtcFileSink() override { close(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void close();

  std::filesystem::path folder_;
  std::uint64_t limit_bytes_;
  std::string current_name_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_bytes_ = 0;
  bool full_ = false;
};

}  // namespace vantor::diagnostics
