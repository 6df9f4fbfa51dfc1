#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {

enum class SessionState : std::uint8_t {
    opening = 1,
    authenticated = 2,
    negotiated = 3,
    active = 4,
    rejected = 5,
    closed = 6,
};

// The operation byte of family-1 envelopes.
enum class SessionOperation : std::uint8_t {
    hello = 1,
    authenticate = 2,
    profiles = 3,
    ready = 4,
    lane_bind = 5,
    lane_ready = 6,
};

// One side's record of a session, keyed by (peer id, session id).
struct SessionInfo {
    std::uint64_t session_id = 0;
    std::string peer_id;
    std::string remote_endpoint_uid;
    SessionState state = SessionState::opening;
    bool auth_verified = false;
    std::map<std::string, ProfileDescriptor> negotiated_profiles;
    std::vector<std::string> unmatched_profiles;
    std::string lane_peer_id;
    bool opened_locally = false;

    // The profile was negotiated at exactly this major and at least this minor.
    bool supports_profile(const std::string& profile_id, std::uint16_t major,
                          std::uint16_t minimum_minor) const;
    bool has_profile(const std::string& profile_id, std::uint16_t major) const {
        return supports_profile(profile_id, major, 0);
    }
};

}  // namespace tessnet::v2
