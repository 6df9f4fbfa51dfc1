#pragma once

// A vehicle's data files: one page of its listing, remembered as "remote" entries that a
// download needs, and the download itself: open the vehicle's transfer (family 9, operation
// 1, 15 s), ask for the bytes in chunks of at most 262144 (operation 2, 15 s each), close it
// (operation 3, 8 s), check the size and SHA-256 the open reply declared, and put the file
// under its final name. The media-asset cache's rules hold here too: every request on the
// reliable class, no chunk past the declared size, the transfer active until the rename.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

namespace tessnet_monitor::actions::media_data_files {

using model::types::media::TessnetDataFileDownloadRequest;
using model::types::media::TessnetDataFileEntry;
using model::types::media::TessnetDataFileListRequest;
using model::types::media::TessnetDataFilePageSnapshot;

// A fresh "remote" entry, or "data file entry is missing identity".
model::ReplyOr<TessnetDataFileEntry> entry_snapshot(const org::tessnet::media::v1::MediaFileEntry& file);

// One page of the vehicle's listing (family 6, 8 s); every entry is remembered under its file
// id as "remote", replacing what stood there. The query's refusal, the request's failure,
// the reply check's text, media_ok's text, the first entry that does not convert, or
// "vehicle disappeared while applying data catalog" when the vehicle went meanwhile.
boost::asio::awaitable<model::ReplyOr<TessnetDataFilePageSnapshot>> list_files(model::SharedMonitorState state,
                                                                             TessnetDataFileListRequest request);

// Records the entries under their file ids, replacing what stood there; false (nothing
// recorded) for an unknown vehicle.
bool remember_listed(model::MonitorState& state, const std::string& vehicle_key,
                     const std::vector<TessnetDataFileEntry>& entries);

// The entry "ready" with its local file; or the failure, recorded as the entry's "failed"
// state once the transfer has begun. A failed transfer leaves no file behind and tells the
// vehicle to cancel its side, also when the open was refused here after the vehicle granted
// it.
boost::asio::awaitable<model::ReplyOr<TessnetDataFileEntry>> download_file(model::SharedMonitorState state,
                                                                         TessnetDataFileDownloadRequest request);

}  // namespace tessnet_monitor::actions::media_data_files
