/*
 * Serves the build's secret setting as a text view, and refuses to compile without it.
 */
#include "tessnet/v2/runtime_config.hpp"

#ifndef TESSNET_DEFAULT_SHARED_SECRET
#error "TESSNET_DEFAULT_SHARED_SECRET comes from the build settings"
#endif

namespace tessnet::v2 {

std::string_view default_shared_secret() noexcept { return TESSNET_DEFAULT_SHARED_SECRET; }

}  // namespace tessnet::v2
