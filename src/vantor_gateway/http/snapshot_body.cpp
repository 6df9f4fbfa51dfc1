/*
 * Writes the snapshot as text, gzipped on request, through shared or local buffers.
 */
#include "vantor_gateway/http/snapshot_body.hpp"

namespace vantor_gateway::http {

std::string SnapshotBody::answer(tessnet_monitor::model::MonitorState& state, bool gzip) {
  std::unique_lock kept(mutex_, std::try_to_lock);
  if (!kept.owns_lock()) {
    tessnet_monitor::model::SnapshotText own;
    const std::string_view text = own.write(state);
    return gzip ? gzip_fast(text) : std::string(text);
  }
  // The lock is held until the returned string is built from the shared buffers.
  const std::string_view text = text_.write(state);
  return gzip ? gzip_.pack(text) : std::string(text);
}

}  // namespace vantor_gateway::http
