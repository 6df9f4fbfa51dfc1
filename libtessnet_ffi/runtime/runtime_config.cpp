/*
 * Supplies the configuration's built-in secret, the idle wait and the checks a configuration must
 * pass; its one piece of state is a string built on first use.
 */
#include "libtessnet_ffi/runtime/runtime_config.hpp"

#include <algorithm>

#ifndef TESSNET_DEFAULT_SHARED_SECRET
#error "TESSNET_DEFAULT_SHARED_SECRET must be set by the build"
#endif

namespace tessnet::v2 {

// The function-local static is initialised once, even with concurrent first callers, and is ready
// for a RuntimeConfig built during static initialisation.
const std::string& default_shared_secret() {
    static const std::string secret = TESSNET_DEFAULT_SHARED_SECRET;
    return secret;
}

int effective_poll_ms(std::uint32_t accept_poll_ms) noexcept {
    // 4294967295 reads as -1 here and so gives 1 ms instead of a wait of weeks.
    const auto signed_ms = static_cast<std::int32_t>(accept_poll_ms);
    return signed_ms <= 0 ? 1 : signed_ms;
}

bool acceptable_config(const RuntimeConfig& config) noexcept {
    if (!valid_uid(config.endpoint_uid)) return false;
    const bool entities_ok =
        std::all_of(config.entities.begin(), config.entities.end(),
                    [](const EntityDescriptor& e) { return valid_uid(e.uid); });
    const bool profiles_ok =
        std::all_of(config.profiles.begin(), config.profiles.end(), [](const ProfileDescriptor& p) {
            return valid_profile_id(p.id) && p.major != 0;
        });
    return entities_ok && profiles_ok;
}

}  // namespace tessnet::v2
