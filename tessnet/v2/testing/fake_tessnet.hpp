#pragma once

// A stand-in for libtessnet_ffi in the binding's tests: a shared library that exports the
// sixteen C functions the program binds, records every call, and fires crafted event
// views at the subscriber from whatever thread the test likes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tessnet_v2.h"

namespace tessnet_fake {

struct ProfileSeen {
    std::string id;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::string label;
    friend bool operator==(const ProfileSeen&, const ProfileSeen&) = default;
};

struct PublishSeen {
    std::string peer_id;
    std::uint64_t session_id = 0;
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    std::uint8_t target_kind = 0;
    bool target_uids_null = false;
    std::vector<std::string> target_uids;
    std::string type_ns;
    std::uint16_t type_major = 0;
    std::uint16_t type_minor = 0;
    std::string type_name;
    std::vector<std::uint8_t> payload;
    std::uint64_t correlation_id = 0;
    std::uint32_t ttl_ms = 0;
    std::uint8_t qos = 0;
    std::string channel;
};

struct Recorded {
    std::vector<std::string> calls;  // names without the "tessnet_v2_" prefix, in order
    std::array<std::uint8_t, 96> config_bytes{};  // the start view, byte for byte
    std::string endpoint_uid;
    std::string display_name;
    std::string shared_secret;
    std::vector<ProfileSeen> profiles;
    bool profiles_null = false;
    std::vector<ProfileSeen> secondary_profiles;
    bool secondary_profiles_null = false;
    std::vector<PublishSeen> publishes;
    std::vector<std::string> peer_ids;  // of every call that takes one, in order
    std::size_t endpoint_uid_capacity = 0;
};

struct Behaviour {
    std::int32_t abi_version = 2;
    bool create_fails = false;
    std::uint16_t start_result = 0;
    std::uint64_t subscription_id = 7;
    std::uint16_t publish_result = 0;
    std::uint64_t assigned_message_id = 42;
    std::uint16_t lane_result = 0;
    std::uint8_t query_answer = 1;  // the byte the three session questions return
    std::uint16_t endpoint_uid_result = 0;
    std::string endpoint_uid = "vehicle-1";
};

void reset(Behaviour behaviour = {});
Recorded recorded();

// Calls the subscriber's callback on this thread; false when nobody is subscribed.
bool fire(const tessnet_v2_event_t& view);

}  // namespace tessnet_fake
