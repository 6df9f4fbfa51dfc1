#pragma once

// The bodies of the desktop's flight-controller log commands. These have no HTTP twin. The
// list, read and pull run the gateway's operations; save, conflicts and the folder picker
// move their blocking work to the blocking pool; progress and reveal answer inline.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "vantor_gateway/fc_log/fc_log_files.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway::command_handlers_fc_log {

using file_records::TessnetFcLogListResult;
using file_records::TessnetFcLogPullRequest;
using file_records::TessnetFcLogPullResult;
using fc_log::TessnetFcLogReadResult;
using fc_log_files::FcLogSavePolicy;
using fc_log_files::FcLogSaveResult;

boost::asio::awaitable<OrError<TessnetFcLogListResult>> tessnet_fc_log_list(SharedGateway gateway,
                                                                            std::string vehicle_key);
boost::asio::awaitable<OrError<TessnetFcLogReadResult>> tessnet_fc_log_read(SharedGateway gateway,
                                                                            std::string vehicle_key, std::int32_t id,
                                                                            std::uint64_t offset,
                                                                            std::uint32_t max_bytes);
boost::asio::awaitable<OrError<TessnetFcLogPullResult>> tessnet_fc_log_pull(SharedGateway gateway,
                                                                            TessnetFcLogPullRequest request);
// No policy: "skip". `data` is the log as standard base64 text (what the console sends: a
// large log as an array of numbers costs the page several times its size) or as an array of
// byte values; it is decoded on the blocking pool.
boost::asio::awaitable<OrError<FcLogSaveResult>> tessnet_fc_log_save(SharedGateway gateway, std::string directory,
                                                                     std::string file_name,
                                                                     nlohmann::ordered_json data,
                                                                     std::optional<FcLogSavePolicy> policy);
// The bytes of `data` as above, or why they cannot be read.
OrError<std::vector<std::uint8_t>> fc_log_bytes(const nlohmann::ordered_json& data);
boost::asio::awaitable<OrError<std::vector<std::string>>> tessnet_fc_log_conflicts(
    SharedGateway gateway, std::string directory, std::vector<std::string> file_names);
// The chosen folder, or null.
boost::asio::awaitable<OrError<nlohmann::ordered_json>> tessnet_fc_log_pick_directory(SharedGateway gateway);

// [bytes read, total bytes]; [0, 0] for a log never read.
nlohmann::ordered_json tessnet_fc_log_progress(const std::string& vehicle_key, std::int32_t id);
// Opens the folder in the desktop's file manager; the error text, or none.
std::optional<std::string> tessnet_fc_log_reveal_directory(const std::string& directory);

}  // namespace vantor_gateway::command_handlers_fc_log
