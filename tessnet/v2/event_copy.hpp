#pragma once

#include <optional>

#include "tessnet/v2/event.hpp"
#include "tessnet/v2/sys.hpp"

namespace tessnet::v2 {

// The owned copy of a borrowed event view, or nothing for a view the program does not
// use: an unknown event kind, or a message whose family is outside 2 to 9 (family 1 is
// the library's own session control).
std::optional<Event> copy_event(const tessnet_sys::v2::tessnet_v2_event_t& view);

}  // namespace tessnet::v2
