#pragma once

// One partial read of a data file's local copy for the console, which streams a point cloud
// while it downloads: the entry is copied under the monitor lock, the file read after it is
// released, at most 262144 bytes at a time. During a download the copy is the ".part" file,
// so the read returns what has been written so far, with `eof` false.

#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/data_files/partial_read.hpp"

namespace tessnet_monitor::actions::media_data_files_partial {

using model::types::media::TessnetDataFilePartialRequest;
using model::types::media::TessnetDataFilePartialSnapshot;

// Blocks on the file read. A file the monitor holds no entry for answers "unknown" with no
// data; a failed transfer fails with its error ("data file transfer failed" without one);
// a copy outside the data-file cache is refused; other file faults give the system's text.
model::ReplyOr<TessnetDataFilePartialSnapshot> read_partial(model::MonitorState& state,
                                                            const TessnetDataFilePartialRequest& request);

}  // namespace tessnet_monitor::actions::media_data_files_partial
