#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessnet::v2 {

// One profile the local endpoint offers.
struct Profile {
    std::string id;      // "org.tessnet.mobility"
    std::string schema;  // label of the profile's message set, "mobility-v1"
    std::uint16_t major = 0;
    std::uint16_t minor = 0;

    friend bool operator==(const Profile&, const Profile&) = default;
};

// The shared secret a runtime uses until it is configured: a build setting
// (TESSNET_DEFAULT_SHARED_SECRET), the same as the library's.
std::string_view default_shared_secret() noexcept;

// The settings handed to the library when a runtime starts.
struct RuntimeConfig {
    std::string endpoint_uid;
    std::string node_name;
    std::string shared_secret;  // an empty text is passed on as empty, not as the default
    std::vector<Profile> profiles;            // what sessions are negotiated against
    std::vector<Profile> secondary_profiles;  // kept by the library with its settings
    std::uint16_t listen_port = 0;

    static RuntimeConfig make(std::string endpoint_uid, std::uint16_t listen_port) {
        return {std::move(endpoint_uid), "tessnet-endpoint", std::string(default_shared_secret()),
                {}, {}, listen_port};
    }
};

}  // namespace tessnet::v2
