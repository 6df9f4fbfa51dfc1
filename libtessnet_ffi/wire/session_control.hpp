#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/primitives.hpp"

namespace tessnet::v2 {

struct ProfileDescriptor {
    std::string id;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::string label;

    friend bool operator==(const ProfileDescriptor&, const ProfileDescriptor&) = default;
};

// The single-text payload of "session.hello", "session.authenticate" and "session.lane_bind".
Bytes encode_text(const std::string& text);
bool decode_text(ByteSpan payload, std::string* out);

// The payload of "session.profiles".
Bytes encode_profile_list(const std::vector<ProfileDescriptor>& profiles);
bool decode_profile_list(ByteSpan payload, std::vector<ProfileDescriptor>* out);
// The same, keeping only the first entries that fit in `keep_entries` and in `keep_bytes`
// of ids and labels (every entry is still checked, a refused list keeps nothing); `listed`
// gets the number of entries the payload holds.
bool decode_profile_list(ByteSpan payload, std::size_t keep_entries, std::size_t keep_bytes,
                         std::vector<ProfileDescriptor>* out, std::size_t* listed);

}  // namespace tessnet::v2
