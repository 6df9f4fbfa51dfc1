#pragma once

// Flight-controller logs the console already holds, written as files into a folder the
// operator chose: the rule for an acceptable log file name, the policy for an existing file,
// and the write itself (a temporary file beside the target, flushed, then renamed into
// place). Plain blocking file-system code: callers run it on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/or_error.hpp"
#include "record/record.hpp"

namespace vantor_gateway::fc_log_files {

// What to do when the destination exists. Read from "skip" / "replace", or from an object
// holding the variant's name as its one key ({"replace": null}).
enum class FcLogSavePolicy { skip, replace };
enum class FcLogSaveStatus { saved, skipped };

struct FcLogSaveResult {
  FcLogSaveStatus status = FcLogSaveStatus::saved;
  std::string path;  // the destination, invalid characters replaced

  bool operator==(const FcLogSaveResult&) const = default;
};

inline constexpr const char* kInvalidFileName = "飞控日志文件名无效";
inline constexpr const char* kMissingFolder = "保存目录不存在";
inline constexpr const char* kCannotWrite = "无法写入文件：";
inline constexpr const char* kCannotCheck = "无法检查文件：";
// The temporary file's name: this, then 6 random letters and digits, no extension.
inline constexpr std::string_view kTemporaryPrefix = ".vantor-fc-log-";

// Non-empty, no "/", "\" or ".." anywhere, ending in ".ulg" (exactly these lower-case bytes).
// The one rule for every log name that becomes a file name, a vehicle's included.
bool valid_log_file_name(std::string_view name);

// The folder joined with the name; the name is checked before the folder.
vantor::platform::OrError<std::filesystem::path> destination(const std::filesystem::path& folder,
                                                             const std::string& file_name);

// Writes one log; "skipped" leaves an existing destination untouched (only without
// `replace`). A failed save leaves no temporary file and never touches the destination.
vantor::platform::OrError<FcLogSaveResult> save(const std::filesystem::path& folder, const std::string& file_name,
                                                const std::vector<std::uint8_t>& bytes, bool replace);

// The names, as passed and in order, whose destination exists (file, folder or link, a
// link not followed); any invalid name or folder fails the whole call.
vantor::platform::OrError<std::vector<std::string>> conflicts(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& file_names);

constexpr auto describe(vantor::record::type_tag<FcLogSavePolicy>) {
  return vantor::record::enumeration<FcLogSavePolicy>("FcLogSavePolicy", "skip", "replace");
}

constexpr auto describe(vantor::record::type_tag<FcLogSaveStatus>) {
  return vantor::record::enumeration<FcLogSaveStatus>("FcLogSaveStatus", "saved", "skipped");
}

constexpr auto describe(vantor::record::type_tag<FcLogSaveResult>) {
  using R = FcLogSaveResult;
  using vantor::record::field;
  return vantor::record::record<R>("FcLogSaveResult", field("status", &R::status), field("path", &R::path));
}

}  // namespace vantor_gateway::fc_log_files

VANTOR_RECORD_EXTERN_READERS(vantor_gateway::fc_log_files::FcLogSavePolicy);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::fc_log_files::FcLogSavePolicy);
VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::fc_log_files::FcLogSaveResult);
