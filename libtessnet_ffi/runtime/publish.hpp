#pragma once

#include <string>

#include "libtessnet_ffi/wire/envelope.hpp"

namespace tessnet::v2 {

// The type namespace of the library's own control messages, never subject to profile
// negotiation.
inline constexpr std::string_view kCoreNamespace = "tessnet.core";

// The key under which a queued class-2 frame is replaced by a newer one: session, family,
// channel, target kind and uids, and the full type, e.g. "7:6:cam-1:2:uav-1,:demo.media:1:0:Frame".
std::string coalescing_key(const Envelope& envelope);

}  // namespace tessnet::v2
