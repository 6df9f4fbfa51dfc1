#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// The connection that carries `qos` for the session: classes 3 and 4 go on the session's
// lossy lane once one is bound, everything else on the peer's own connection.
std::shared_ptr<RuntimeConnection> runtime_connection_for_send(Runtime::Impl* impl,
                                                               const std::string& peer_id,
                                                               std::uint64_t session_id,
                                                               QosClass qos);

}  // namespace tessnet::v2
