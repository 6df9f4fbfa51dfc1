/*
 * Builds sample configuration messages, each paired with the name of the golden vector that holds
 * its bytes. A typed test calls examples<Message>() for fresh values, then uses each name both to
 * load the expected bytes and to label a failure. The messages are filled by position, so the
 * member order of the structs matters: swapping two members of the same type would still compile
 * but change what an example holds. sentinel<Message>() supplies the contrasting value that tests
 * place in the output before a decode.
 */
#pragma once

// The values behind the "config." golden vectors, one set per configuration message, for
// the tests that run over all twenty messages. Each vector's comment in
// testdata/golden/configuration.golden describes the same value in words.

#include <utility>
#include <vector>

#include "libtessnet_ffi/wire/configuration_resource_messages.hpp"
#include "libtessnet_ffi/wire/configuration_variant_messages.hpp"

namespace tessnet::config_examples {

// The first half of a pair is the golden vector's key, so it must match the name in the golden
// data exactly; the second half is the value those bytes stand for.
template <typename Message>
using Examples = std::vector<std::pair<const char*, Message>>;

// Both kind and int_value must be set, since kind tells which of the value members counts.
inline ConfigValue int_value(std::int64_t v) {
    ConfigValue value;
    value.kind = ConfigValueType::int64;
    value.int_value = v;
    return value;
}

// Leaves kind at the value ConfigValue starts with, unlike int_value, so this helper depends on
// that default.
inline ConfigValue text_value(std::string v) {
    ConfigValue value;
    value.text_value = std::move(v);
    return value;
}

// Fills only the three identifying texts; the other members keep their defaults, which keeps the
// patch response example short.
inline ConfigSnapshot snapshot(std::string resource, std::string revision,
                               std::string variant = "") {
    ConfigSnapshot s;
    s.resource_id = std::move(resource);
    s.revision = std::move(revision);
    s.variant_id = std::move(variant);
    return s;
}

// Declared without a body on purpose of lookup: each message supplies a specialization, matched by
// its return type. A message type without one compiles at the call but fails to link.
template <typename Message>
Examples<Message> examples();

// The single 0 is the reserved byte, the only thing this request puts on the wire.
template <>
inline Examples<ConfigResourceListRequest> examples() {
    return {{"config.list_request", {0}}};
}

template <>
inline Examples<ConfigResourceListResponse> examples() {
    return {{"config.list_response.one",
             {ConfigStatus::ok, "", {{"net", "Network", "", true, true, false, true}}}}};
}

// The pair covers both forms of the optional locale. An empty locale is left out of the payload,
// so "net" alone takes 5 bytes (two of length, three of text), while adding "en" makes it 9.
template <>
inline Examples<ConfigResourceDescribeRequest> examples() {
    return {{"config.describe_request.net", {"net", ""}},
            {"config.describe_request.net_en", {"net", "en"}}};
}

// The two fields contrast: channel carries bounds of 1 to 13, a choice and a default of 6, while
// ssid leaves those unset and has a pattern instead.
template <>
inline Examples<ConfigResourceDescribeResponse> examples() {
    ConfigFieldSchema channel;
    channel.path = "wifi.channel";
    channel.title = "Channel";
    channel.value_type = ConfigValueType::int64;
    channel.required = true;
    channel.has_minimum = true;
    channel.minimum = 1.0;
    channel.has_maximum = true;
    channel.maximum = 13.0;
    channel.choices = {{int_value(6), "six"}};
    channel.group_path = "wifi";
    channel.update_policy = ConfigUpdatePolicy::component_restart;
    channel.has_default_value = true;
    channel.default_value = int_value(6);
    ConfigFieldSchema ssid;
    ssid.path = "wifi.ssid";
    ssid.title = "SSID";
    ssid.validation_pattern = "^.{1,32}$";
    ssid.group_path = "wifi";
    ssid.advanced = true;
    return {
        {"config.describe_response.two_fields",
         {ConfigStatus::ok, "", {"net", "Network", "", true, true, true, true}, {channel, ssid}}}};
}

// The empty variant id is still written as a text of length zero, unlike the empty locale of a
// describe request.
template <>
inline Examples<ConfigResourceGetRequest> examples() {
    return {{"config.get_request.net", {"net", ""}}};
}

template <>
inline Examples<ConfigResourceGetResponse> examples() {
    ConfigSnapshot values{
        "net", "r7", "r7", "field", "field", {{"wifi.ssid", text_value("field")}}, {"wifi.ssid"}};
    return {{"config.get_response.ok_empty", {ConfigStatus::ok, "", {}}},
            {"config.get_response.values", {ConfigStatus::ok, "", values}}};
}

template <>
inline Examples<ConfigResourcePatchRequest> examples() {
    return {
        {"config.patch_request.one", {"net", "", "r7", {{"wifi.channel", int_value(11)}}, false}}};
}

// Members are listed in struct order, which is not wire order: the encoder writes has_candidate
// and the candidate straight after the snapshot, ahead of the errors and effects.
template <>
inline Examples<ConfigResourcePatchResponse> examples() {
    return {{"config.patch_response.candidate",
             {ConfigStatus::ok,
              "",
              snapshot("net", "r8"),
              {{"wifi.ssid", "too_long", "at most 32 bytes"}},
              {ConfigRequirement::component_restart, {"wifi"}, true},
              true,
              snapshot("net", "r8c", "field")}}};
}

template <>
inline Examples<ConfigResourceApplyRequest> examples() {
    return {{"config.apply_request.net", {"net", "r8"}}};
}

// The "fresh" example is a default-built response, so its status is internal_error, not ok.
template <>
inline Examples<ConfigResourceApplyResponse> examples() {
    return {{"config.apply_response.fresh", {}},
            {"config.apply_response.applied",
             {ConfigStatus::ok,
              "",
              "r8",
              ConfigApplyOutcome::applied,
              {ConfigRequirement::endpoint_restart, {"net"}, true}}}};
}

template <>
inline Examples<ConfigResourceVariantListRequest> examples() {
    return {{"config.variant_list_request.net", {"net"}}};
}

// The two large integers need more than 32 bits and differ by 500000000, so a narrowed or swapped
// value would show. The flags of the two entries are opposite for the same reason.
template <>
inline Examples<ConfigResourceVariantListResponse> examples() {
    return {{"config.variant_list_response.two",
             {ConfigStatus::ok,
              "",
              "default",
              {{"default", "Default", "r1", 1700000000000000000, true, false},
               {"field", "Field", "r7", 1700000000500000000, false, true}}}}};
}

template <>
inline Examples<ConfigResourceVariantCreateRequest> examples() {
    return {{"config.variant_create_request.defaults",
             {"net", "field", ConfigVariantSource::defaults, "r1"}}};
}

template <>
inline Examples<ConfigResourceVariantCreateResponse> examples() {
    return {
        {"config.variant_create_response.created",
         {ConfigStatus::ok, "", {"field", "Field", "r1", 1700000000500000000, false, true}, {}}}};
}

template <>
inline Examples<ConfigResourceVariantSaveCurrentRequest> examples() {
    return {{"config.variant_save_current_request.field", {"net", "field", "r1", "r7"}}};
}

// A failed reply keeps its remaining members at their defaults; only the status and message say
// what went wrong.
template <>
inline Examples<ConfigResourceVariantSaveCurrentResponse> examples() {
    return {{"config.variant_save_current_response.conflict",
             {ConfigStatus::conflict, "revision changed", {}, {}}}};
}

template <>
inline Examples<ConfigResourceVariantActivateRequest> examples() {
    return {{"config.variant_activate_request.field", {"net", "field", "r7"}}};
}

template <>
inline Examples<ConfigResourceVariantActivateResponse> examples() {
    return {{"config.variant_activate_response.scheduled",
             {ConfigStatus::ok,
              "",
              "r9",
              ConfigApplyOutcome::restart_scheduled,
              {ConfigRequirement::component_restart, {"wifi"}, false}}}};
}

template <>
inline Examples<ConfigResourceVariantDeleteRequest> examples() {
    return {{"config.variant_delete_request.field", {"net", "field", "r9"}}};
}

template <>
inline Examples<ConfigResourceVariantDeleteResponse> examples() {
    return {
        {"config.variant_delete_response.empty", {ConfigStatus::ok, ""}},
        {"config.variant_delete_response.not_found", {ConfigStatus::not_found, "no such variant"}}};
}

// A value no example holds, to show that a refused decode leaves the output alone.
template <typename Message>
Message sentinel() {
    Message m;
    // Chosen at compile time by which members exist: responses have a message, requests a
    // resource_id, and the list request neither. The branches not taken are discarded, so they may
    // name members that this type lacks.
    if constexpr (requires { m.message; }) {
        m.status = ConfigStatus::unsafe_state;
        m.message = "sentinel";
    } else if constexpr (requires { m.resource_id; }) {
        m.resource_id = "sentinel";
    } else {
        // The list request example holds 0 here, so any other byte value tells the two apart.
        m.reserved = 0x5A;
    }
    return m;
}

}  // namespace tessnet::config_examples
