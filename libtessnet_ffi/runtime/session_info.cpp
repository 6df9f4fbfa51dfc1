/*
 * Looks up a session's negotiated profile: an agreed 2.3 satisfies a request for 2.1, but not 2.4
 * or 3.0.
 */
#include "libtessnet_ffi/runtime/session_info.hpp"

namespace tessnet::v2 {

bool SessionInfo::supports_profile(const std::string& profile_id, std::uint16_t major,
                                   std::uint16_t minimum_minor) const {
    const auto it = negotiated_profiles.find(profile_id);
    return it != negotiated_profiles.end() && it->second.major == major &&
           it->second.minor >= minimum_minor;
}

}  // namespace tessnet::v2
