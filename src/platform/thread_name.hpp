#pragma once

#include <string_view>

namespace vantor::platform {

// Names the calling thread. Linux keeps at most 15 bytes of a name; longer names are cut.
void set_current_thread_name(std::string_view name);

}  // namespace vantor::platform
