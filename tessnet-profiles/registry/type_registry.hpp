#pragma once

// Which profile message an envelope carries: every profile message maps to one
// `TypeRef`. The namespace and major come from its protobuf package (the package table),
// the name is the message name without the package, and the minor is the profile minor
// the message needs: 0 unless the minor table names it.

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessnet/v2/type_ref.hpp"

namespace tessnet::profiles {

struct ProfilePackage {
    std::string_view package;     // protobuf package, "org.tessnet.media.v1"
    std::string_view profile_id;  // the TypeRef namespace, "org.tessnet.media"
    std::uint16_t major;
};

struct MessageMinor {
    std::string_view message;  // full protobuf name, "org.tessnet.system.v1.ClockSyncRequest"
    std::uint16_t minor;
};

std::span<const ProfilePackage> profile_packages();
std::span<const MessageMinor> message_minors();

// Nothing for a message outside the profile packages, or nested inside another message.
std::optional<v2::TypeRef> type_ref_of(const google::protobuf::Descriptor& message);

// For a generated profile message class; a class outside the profile packages gives a
// TypeRef with an empty namespace.
template <typename Message>
v2::TypeRef type_ref_of() {
    return type_ref_of(*Message::descriptor()).value_or(v2::TypeRef{});
}

// The profile message an inbound TypeRef names (the minor does not take part), or null.
const google::protobuf::Descriptor* find_profile_message(std::string_view profile_id,
                                                         std::uint16_t major,
                                                         std::string_view name);

// Every top-level message of every profile .proto file built into the program, file by
// file in declaration order.
std::vector<const google::protobuf::Descriptor*> profile_messages();

}  // namespace tessnet::profiles
