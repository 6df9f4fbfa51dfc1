#pragma once

// Asking an endpoint for its stream catalog: at most one request in flight per connection.
// The catalog reply clears the flag; the refresh coordinator of the catalog module retries
// one that never came.

#include <cstdint>
#include <string>

#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

inline constexpr std::uint64_t kCatalogRetryMs = 3000;

// Nothing (also while a request is in flight, which sends nothing), "unknown TessNet
// connection: <id>", or the publisher's text.
Published<void> request_stream_catalog(model::MonitorState& state, const std::string& connection_id);

}  // namespace tessnet_monitor::runtime
