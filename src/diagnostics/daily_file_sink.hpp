#pragma once

// The tracing log's file sink: appends to "vantor-gcs.jsonl.<UTC date of the record>",
// starting a new file when the date changes. Up to a byte limit it writes every line; the
// line that would cross it is preceded by one notice, and from then on the day's routine
// lines (trace, debug, info) are dropped while warnings and errors are still written, each
// after a notice of how many routine lines were left out before it, up to a reserve of a
// quarter of the limit; past that one last notice, and nothing more that day. The pruner
// bounds the folder; this bounds the file it always keeps.

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace vantor::diagnostics {

// Half the folder's bound, so today's file (with its reserve for warnings and errors) and the
// newest older ones fit it together.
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
  void notice(const spdlog::details::log_msg& msg, const std::string& text, const std::string& event,
              const std::string& more_fields);
  std::uint64_t reserve_bytes() const { return limit_bytes_ / 4; }

  std::filesystem::path folder_;
  std::uint64_t limit_bytes_;
  std::string current_name_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_bytes_ = 0;
  bool full_ = false;     // past the limit: routine lines dropped
  bool stopped_ = false;  // past the reserve too: every line dropped
  std::uint64_t dropped_ = 0;
  std::uint64_t reported_dropped_ = 0;
};

}  // namespace vantor::diagnostics
