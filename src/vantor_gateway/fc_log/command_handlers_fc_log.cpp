/*
 * Connects the desktop's log commands to the gateway object, the log file functions and the
 * desktop's opener. The coroutines build the operation first, then await it, and hand its error
 * text on in their own result type. Saving and checking for conflicts wrap plain blocking
 * functions in a closure that owns its inputs, because it runs on the pool. Nothing is kept here
 * between calls.
 */
#include "vantor_gateway/fc_log/command_handlers_fc_log.hpp"

#include <filesystem>

#include "platform/launcher.hpp"
#include "text/base64.hpp"
#include "tessnet_monitor/actions/fc_log.hpp"
#include "vantor_gateway/operations/blocking_work.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"
#include "vantor_gateway/fc_log/fc_log_read_result.hpp"

namespace vantor_gateway::command_handlers_fc_log {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Parameters of these coroutines are taken by value because an Asio awaitable does not start until
// it is awaited; a reference could outlive the caller's object by then.
asio::awaitable<OrError<TessnetFcLogListResult>> tessnet_fc_log_list(SharedGateway gateway, std::string vehicle_key) {
  auto listing = gateway->fc_log_list(std::move(vehicle_key));
  co_return co_await std::move(listing);
}

asio::awaitable<OrError<TessnetFcLogReadResult>> tessnet_fc_log_read(SharedGateway gateway, std::string vehicle_key,
                                                                     std::int32_t id, std::uint64_t offset,
                                                                     std::uint32_t max_bytes) {
  auto reading = gateway->fc_log_read(std::move(vehicle_key), id, offset, max_bytes);
  co_return co_await std::move(reading);
}

asio::awaitable<OrError<TessnetFcLogPullResult>> tessnet_fc_log_pull(SharedGateway gateway,
                                                                     TessnetFcLogPullRequest request) {
  auto pulling = gateway->fc_log_pull(std::move(request));
  co_return co_await std::move(pulling);
}

// Accepts the whole log or nothing: one bad element discards the bytes collected so far. An empty
// array is valid and gives an empty log.
OrError<std::vector<std::uint8_t>> fc_log_bytes(const nlohmann::ordered_json& data) {
  using Bytes = OrError<std::vector<std::uint8_t>>;
  if (data.is_string()) {
    auto decoded = vantor::text::base64_decode(data.get_ref<const std::string&>());
    if (!decoded) return Bytes::failure("flight-controller log data is not valid base64");
    return std::move(*decoded);
  }
  if (!data.is_array()) return Bytes::failure("flight-controller log data must be base64 text or an array of bytes");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size());
  for (const auto& value : data) {
    // The type test must come before get, which would convert a negative or fractional number
    // instead of refusing it. 255 passes, 256 does not. The JSON library marks non-negative
    // integers parsed from text as unsigned, but a value built in C++ from a signed int is not,
    // and would be refused here.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xff) {
      return Bytes::failure("flight-controller log data must be base64 text or an array of bytes");
    }
    bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
  }
  return bytes;
}

asio::awaitable<OrError<FcLogSaveResult>> tessnet_fc_log_save(SharedGateway gateway, std::string directory,
                                                              std::string file_name, nlohmann::ordered_json data,
                                                              std::optional<FcLogSavePolicy> policy) {
  // An empty optional compares unequal to replace, so a missing policy falls to skipping.
  const bool replace = policy == FcLogSavePolicy::replace;
  // The closure owns the folder, name and data since it runs apart from this coroutine, and
  // decoding inside it keeps a large log from holding up the coroutine's own thread.
  auto saving = on_blocking_pool(gateway->task_executor(),
                                 [directory = std::move(directory), file_name = std::move(file_name),
                                  data = std::move(data), replace]() -> OrError<FcLogSaveResult> {
                                   auto bytes = fc_log_bytes(data);
                                   if (!bytes.ok()) return OrError<FcLogSaveResult>::failure(bytes.error());
                                   return fc_log_files::save(directory, file_name, bytes.value(), replace);
                                 });
  auto saved = co_await std::move(saving);
  // Undecodable data, a bad name and a failed write all arrive here as error text; a skipped file
  // is a success and is told apart by its status.
  if (!saved.ok()) co_return OrError<FcLogSaveResult>::failure(saved.error());
  co_return std::move(saved).value();
}

asio::awaitable<OrError<std::vector<std::string>>> tessnet_fc_log_conflicts(SharedGateway gateway,
                                                                            std::string directory,
                                                                            std::vector<std::string> file_names) {
  // The check makes a file system call for each name, which can block on a slow disk.
  auto checking = on_blocking_pool(gateway->task_executor(),
                                   [directory = std::move(directory), file_names = std::move(file_names)] {
                                     return fc_log_files::conflicts(directory, file_names);
                                   });
  // The answer describes one moment only. A file may appear before the save that follows, so save
  // makes its own test when it places the file.
  auto checked = co_await std::move(checking);
  if (!checked.ok()) co_return OrError<std::vector<std::string>>::failure(checked.error());
  co_return std::move(checked).value();
}

asio::awaitable<OrError<nlohmann::ordered_json>> tessnet_fc_log_pick_directory(SharedGateway gateway) {
  auto picking = gateway->pick_fc_log_directory();
  auto picked = co_await std::move(picking);
  if (!picked.ok()) co_return OrError<nlohmann::ordered_json>::failure(picked.error());
  // No chosen folder is a success carrying JSON null; the page has to tell it from a path, not
  // from an error.
  if (!picked.value()) co_return nlohmann::ordered_json(nullptr);
  co_return nlohmann::ordered_json(*picked.value());
}

nlohmann::ordered_json tessnet_fc_log_progress(const std::string& vehicle_key, std::int32_t id) {
  // The cast wraps a negative id: -1 is looked up as 4294967295.
  const auto [read, total] = tessnet_monitor::actions::fc_log::read_progress(vehicle_key, static_cast<std::uint32_t>(id));
  return nlohmann::ordered_json::array({read, total});
}

std::optional<std::string> tessnet_fc_log_reveal_directory(const std::string& directory) {
  std::error_code ec;
  // With the error code overload a failed lookup gives false instead of throwing, so a missing
  // folder, a plain file and an unreachable path share one text.
  if (!fs::is_directory(fs::path(directory), ec)) return std::string(fc_log_files::kMissingFolder);
  // The folder is one argument of the opener, never passed through a shell, and absolute,
  // so a name beginning with "-" cannot pass for an option.
  const fs::path absolute = fs::absolute(fs::path(directory), ec);
  if (ec) return ec.message();
  const auto outcome = vantor::platform::open_with_desktop(absolute.string());
  if (outcome.start_error) return *outcome.start_error;
  // An opener that is still running has no exit status yet and counts as success; only one that
  // has ended with a non-zero status is reported.
  if (!outcome.still_running && outcome.exit_status != 0) return "无法打开目录：" + directory;
  return std::nullopt;
}

}  // namespace vantor_gateway::command_handlers_fc_log
