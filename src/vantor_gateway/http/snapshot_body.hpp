#pragma once

// The snapshot route's body, polled by the console while a fleet is connected: the
// snapshot built under the monitor lock, written as text after it is released into a
// buffer kept between polls, and gzipped with a kept deflate state for a client that takes
// gzip. One poll at a time uses the kept buffers; one that finds them in use writes into
// its own, so no poll waits for another.

#include <mutex>
#include <string>

#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"
#include "vantor_gateway/http/gzip_body.hpp"

namespace vantor_gateway::http {

class SnapshotBody {
public:
  std::string answer(tessnet_monitor::model::MonitorState& state, bool gzip);

private:
  std::mutex mutex_;
  tessnet_monitor::model::SnapshotText text_;
  GzipWriter gzip_;
};

}  // namespace vantor_gateway::http
