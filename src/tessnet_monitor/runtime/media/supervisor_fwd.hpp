#pragma once

// The live relay by name only, for records that hold its handle without calling it (the
// monitor state): they stay free of the executor headers.

namespace tessnet_monitor::runtime::media_supervisor {

class H264LiveRelay;

}  // namespace tessnet_monitor::runtime::media_supervisor
