#pragma once

// Sending a local file to the vehicle's data storage "vantor-data", under "uploads/" and the
// file's name: its SHA-256 first, then whether the storage has room for it and 64 MiB more,
// then a put transfer of acknowledged chunks of at most 262144 bytes (family 9: open 1,
// chunk 2, close 3, 15 s each). A chunk answered busy is sent again after 100 ms, the delay
// doubling up to 1 s, for up to 15 s; nothing else is retried. While it runs, an "uploading"
// entry under the vehicle's transfer id shows its progress; it goes after a good close and
// stays "failed" with the error otherwise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/manual_steady_clock.hpp"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet_monitor/model/state/camera_context.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

namespace tessnet_monitor::actions::media_data_files::put {

using model::CancelFlag;
using model::types::media::TessnetDataFileEntry;

inline constexpr const char* kUploadStorage = "vantor-data";
// What the storage must have free beyond the file itself.
inline constexpr std::uint64_t kUploadHeadroomBytes = 64ull * 1024 * 1024;

// The vehicle's description of the stored file ("remote"), or the first failure. The busy
// waits and the 15 s window are read on `busy_waits`; none means the monitor's clock.
boost::asio::awaitable<model::ReplyOr<TessnetDataFileEntry>> upload_file(
    model::SharedMonitorState state, std::string vehicle_key, std::filesystem::path path,
    vantor::async::WaitClock busy_waits = nullptr);

// 64 lower-case hex digits, read in blocks of 65536 bytes, or the system's text.
model::ReplyOr<std::string> file_sha256(const std::filesystem::path& path);

// 32 bytes from exactly 64 hex digits of either case, else "upload digest is invalid".
model::ReplyOr<std::string> hex_to_bytes(const std::string& text);

// By the text after the last "." (the whole name without one), in ASCII lower case: pcd,
// ply, las, laz; "application/octet-stream" for anything else.
std::string mime_type_for(const std::string& file_name);

// The acknowledgement must name the transfer, the offset sent and everything up to the end
// of the chunk, else "invalid data file put chunk acknowledgement".
model::ReplyOr<model::Acknowledged> validate_put_ack(const org::tessnet::media::v1::MediaFilePutChunkResponse& ack,
                                                     const std::string& transfer_id, std::uint64_t offset,
                                                     std::uint64_t sent_bytes);

// The pause before the next attempt of a chunk answered busy: 100 ms, doubling up to 1 s,
// while fewer than 15 whole seconds have passed since its first send; none after.
class BusyRetry {
  public:
    explicit BusyRetry(vantor::async::SteadyTime first_sent) : first_sent_(first_sent) {}
    std::optional<std::chrono::milliseconds> next_pause(vantor::async::SteadyTime now);

  private:
    vantor::async::SteadyTime first_sent_;
    std::chrono::milliseconds delay_{100};
};

// Monitor-state operations, each under the lock for its whole run.
// The upload's new cancel flag and its "uploading" entry; "unknown vehicle" or "data file
// transfer is already active" change nothing.
model::ReplyOr<CancelFlag> begin_upload(model::MonitorState& state, const std::string& vehicle_key,
                                        const std::string& transfer_id, const std::string& file_name,
                                        std::uint64_t size_bytes);
void mark_upload_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& transfer_id,
                          std::uint64_t acknowledged_bytes);
// The flag goes; with an error the entry stays "failed" with it, else the entry goes.
void finish_upload(model::MonitorState& state, const std::string& vehicle_key, const std::string& transfer_id,
                   const std::optional<std::string>& error);

}  // namespace tessnet_monitor::actions::media_data_files::put
