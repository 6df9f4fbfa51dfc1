/*
 * Pairs each plain struct or enum with a constexpr describe overload that tells the record library
 * its JSON keys. The overload takes a type_tag of its type and stands in the same namespace, so
 * argument-dependent lookup can reach it. Data read from the device goes through
 * record::from_value, and a record to be sent goes through to_data, both led by the same
 * description. The strings in describe are the wire format: renaming a member changes nothing
 * outside, while changing a string does.
 */
#pragma once

// The typed "data" of responses, one record per command. The desktop reads the status, the
// set-alias result and the Wi-Fi scan; the other five are written by the device side (the
// simulated peripheral) with small field sets of ours.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace vantor::ble::protocol {

// The order matters: summary_line uses the value as an index into its own text table, and describe
// names the values by position. A new kind has to go into all three lists at the same place.
enum class StatusInterfaceKind { wifi, ethernet, other };

constexpr auto describe(record::type_tag<StatusInterfaceKind>) {
    // Only the names are passed, so each belongs to the enumerator at the same position. A text
    // outside the list is a read fault and does not fall back to other: "usb" gives "unknown
    // variant `usb`".
    return record::enumeration<StatusInterfaceKind>("StatusInterfaceKind", "wifi", "ethernet", "other");
}

struct StatusInterfaceIpv4 {
    std::string ifname;
    // Holds for objects made in C++; an unknown text in read data never ends up here as other.
    StatusInterfaceKind kind = StatusInterfaceKind::other;
    std::string ipv4;

    // "wlan0 [wifi] -> 10.0.0.2"
    std::string summary_line() const;

    bool operator==(const StatusInterfaceIpv4&) const = default;
};

constexpr auto describe(record::type_tag<StatusInterfaceIpv4>) {
    using R = StatusInterfaceIpv4;
    using record::field;
    // No field has a default, so an interface entry has to carry all three keys, and one bad entry
    // fails the read of the whole status.
    return record::record<R>("StatusInterfaceIpv4", field("ifname", &R::ifname), field("kind", &R::kind),
                             field("ipv4", &R::ipv4));
}

// "system.status"
struct StatusResponseData {
    // Empty also when the data had no such key, so an empty text may mean that no name was sent.
    std::string device_name;
    // Both an explicit null and a missing key read as no value, so a reader cannot tell the two
    // apart.
    std::optional<std::string> alias;
    std::optional<std::string> pending_device_name;
    std::optional<std::string> pending_alias;
    std::string hostname;
    std::string system;
    std::string user;
    std::optional<std::string> network;
    std::optional<std::string> ip;
    // A missing key gives an empty list, but an explicit null is refused.
    std::vector<StatusInterfaceIpv4> interfaces;
    bool operator==(const StatusResponseData&) const = default;
};

constexpr auto describe(record::type_tag<StatusResponseData>) {
    using R = StatusResponseData;
    using record::field;
    // or_default steps in only when the key is missing, not when its value has the wrong type:
    // "interfaces":null still fails with "expected a sequence". The optional fields need no
    // default, as absence is already a value for them, while hostname, system and user must be
    // present.
    return record::record<R>(
        "StatusResponseData", field("device_name", &R::device_name).or_default([] { return std::string(); }),
        field("alias", &R::alias), field("pending_device_name", &R::pending_device_name),
        field("pending_alias", &R::pending_alias), field("hostname", &R::hostname), field("system", &R::system),
        field("user", &R::user), field("network", &R::network), field("ip", &R::ip),
        field("interfaces", &R::interfaces).or_default([] { return std::vector<StatusInterfaceIpv4>(); }));
}

// "system.set_alias"
struct SetAliasResponseData {
    // Required here, unlike in the status: data with only an alias fails with "missing field
    // `device_name`".
    std::string device_name;
    std::optional<std::string> alias;
    // An answer without this key reads as false, through the or_default in describe.
    bool applies_after_restart = false;
    bool operator==(const SetAliasResponseData&) const = default;
};

constexpr auto describe(record::type_tag<SetAliasResponseData>) {
    using R = SetAliasResponseData;
    using record::field;
    return record::record<R>("SetAliasResponseData", field("device_name", &R::device_name),
                             field("alias", &R::alias),
                             field("applies_after_restart", &R::applies_after_restart).or_default(false));
}

struct WifiNetwork {
    std::string ssid;
    // A text, not a number: "6" is read, while a bare 6 is refused as "expected a string".
    std::string channel;
    // Whole numbers in the 32-bit signed range only. A reading such as 1.5 is refused, not
    // rounded, and 2147483648 is refused, not wrapped.
    std::int32_t signal = 0;
    bool operator==(const WifiNetwork&) const = default;
};

constexpr auto describe(record::type_tag<WifiNetwork>) {
    using R = WifiNetwork;
    using record::field;
    return record::record<R>("WifiNetwork", field("ssid", &R::ssid), field("channel", &R::channel),
                             field("signal", &R::signal));
}

// "wifi.scan"; "count" is not compared with the list.
struct WifiScanResponseData {
    std::optional<std::string> ifname;
    // The initializer is no read default: without or_default in describe, data that lacks the key
    // fails with "missing field `count`".
    std::uint64_t count = 0;
    // The list itself tells how many entries there are. Data with a count of 5 and one network is
    // accepted, so a loop has to go by networks.size().
    std::vector<WifiNetwork> networks;
    bool operator==(const WifiScanResponseData&) const = default;
};

constexpr auto describe(record::type_tag<WifiScanResponseData>) {
    using R = WifiScanResponseData;
    using record::field;
    return record::record<R>("WifiScanResponseData", field("ifname", &R::ifname), field("count", &R::count),
                             field("networks", &R::networks));
}

// "link.heartbeat"
struct HeartbeatResponseData {
    std::uint64_t uptime_s = 0;
    bool operator==(const HeartbeatResponseData&) const = default;
};

constexpr auto describe(record::type_tag<HeartbeatResponseData>) {
    using R = HeartbeatResponseData;
    return record::record<R>("HeartbeatResponseData", record::field("uptime_s", &R::uptime_s));
}

// "system.capabilities"
struct CapabilitiesResponseData {
    std::vector<std::string> commands;
    std::uint64_t chunk_limit_bytes = 0;
    bool operator==(const CapabilitiesResponseData&) const = default;
};

constexpr auto describe(record::type_tag<CapabilitiesResponseData>) {
    using R = CapabilitiesResponseData;
    using record::field;
    return record::record<R>("CapabilitiesResponseData", field("commands", &R::commands),
                             field("chunk_limit_bytes", &R::chunk_limit_bytes));
}

// "wifi.provision"
enum class ProvisionState { saved, connecting, connected, failed };

constexpr auto describe(record::type_tag<ProvisionState>) {
    // Names pair with the enumerators by position here too: connected is the third of both lists.
    // Reordering one list alone would still compile but send the wrong state.
    return record::enumeration<ProvisionState>("ProvisionState", "saved", "connecting", "connected", "failed");
}

struct ProvisionResponseData {
    std::string ssid;
    ProvisionState state = ProvisionState::saved;
    // No value leaves the key out of the written object altogether, where a plain optional field
    // is written as null.
    std::optional<std::string> ip;
    bool operator==(const ProvisionResponseData&) const = default;
};

constexpr auto describe(record::type_tag<ProvisionResponseData>) {
    using R = ProvisionResponseData;
    using record::field;
    // omitted_when_none applies to ip alone: a connected "lab" without an address becomes
    // {"ssid":"lab","state":"connected"}.
    return record::record<R>("ProvisionResponseData", field("ssid", &R::ssid), field("state", &R::state),
                             field("ip", &R::ip).omitted_when_none());
}

// "wifi.profiles.list"
struct WifiProfile {
    std::string uuid;
    std::string ssid;
    bool autoconnect = false;
    bool operator==(const WifiProfile&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfile>) {
    using R = WifiProfile;
    using record::field;
    return record::record<R>("WifiProfile", field("uuid", &R::uuid), field("ssid", &R::ssid),
                             field("autoconnect", &R::autoconnect));
}

// The list sits under a "profiles" key because the data of a response is an object, not a bare
// array.
struct WifiProfilesResponseData {
    std::vector<WifiProfile> profiles;
    bool operator==(const WifiProfilesResponseData&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfilesResponseData>) {
    using R = WifiProfilesResponseData;
    return record::record<R>("WifiProfilesResponseData", record::field("profiles", &R::profiles));
}

// "wifi.profiles.delete"
struct WifiProfileDeleteItem {
    std::string uuid;
    std::string ssid;
    bool operator==(const WifiProfileDeleteItem&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfileDeleteItem>) {
    using R = WifiProfileDeleteItem;
    using record::field;
    return record::record<R>("WifiProfileDeleteItem", field("uuid", &R::uuid), field("ssid", &R::ssid));
}

// Has no ssid, unlike a deleted item; the text goes under "reason", while a failed item uses
// "error".
struct WifiProfileSkippedItem {
    std::string uuid;
    std::string reason;
    bool operator==(const WifiProfileSkippedItem&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfileSkippedItem>) {
    using R = WifiProfileSkippedItem;
    using record::field;
    return record::record<R>("WifiProfileSkippedItem", field("uuid", &R::uuid), field("reason", &R::reason));
}

struct WifiProfileFailedItem {
    std::string uuid;
    std::string error;
    bool operator==(const WifiProfileFailedItem&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfileFailedItem>) {
    using R = WifiProfileFailedItem;
    using record::field;
    return record::record<R>("WifiProfileFailedItem", field("uuid", &R::uuid), field("error", &R::error));
}

// Sorts the profiles by outcome into three lists. An empty list is still written, as [], so the
// three keys are present in each answer.
struct WifiProfilesDeleteResponseData {
    std::vector<WifiProfileDeleteItem> deleted;
    std::vector<WifiProfileSkippedItem> skipped;
    std::vector<WifiProfileFailedItem> failed;
    bool operator==(const WifiProfilesDeleteResponseData&) const = default;
};

constexpr auto describe(record::type_tag<WifiProfilesDeleteResponseData>) {
    using R = WifiProfilesDeleteResponseData;
    using record::field;
    return record::record<R>("WifiProfilesDeleteResponseData", field("deleted", &R::deleted),
                             field("skipped", &R::skipped), field("failed", &R::failed));
}

// A record as the "data" object of a response.
template <class T>
record::JsonObject to_data(const T& data) {
    // The describe overload of T decides the keys and their order. T has to be a struct record:
    // one of the enums would turn into a bare text, which is no data object.
    return record::JsonObject{record::to_value(data)};
}

}  // namespace vantor::ble::protocol

// These lines match the VANTOR_RECORD_INSTANTIATE_READERS lines at the end of responses.cpp; add
// or remove a record in both places together.
VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::StatusResponseData);
VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::SetAliasResponseData);
VANTOR_RECORD_EXTERN_READERS(vantor::ble::protocol::WifiScanResponseData);
