#pragma once

// Listing an endpoint's configuration resources, describing one, reading its values and
// patching some of them. No payload carries a version or type byte: the receiver knows which
// message it decodes. Encoders return empty when refused; decoders leave the output untouched
// on false.

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/configuration_values.hpp"

namespace tessnet {

struct ConfigResourceListRequest {
    std::uint8_t reserved = 0;  // producers write 0; readers keep whatever came

    friend bool operator==(const ConfigResourceListRequest&,
                           const ConfigResourceListRequest&) = default;
};

struct ConfigResourceListResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    std::vector<ConfigResourceDescriptor> resources;

    friend bool operator==(const ConfigResourceListResponse&,
                           const ConfigResourceListResponse&) = default;
};

struct ConfigResourceDescribeRequest {
    std::string resource_id;
    std::string locale;  // left off the wire when empty

    friend bool operator==(const ConfigResourceDescribeRequest&,
                           const ConfigResourceDescribeRequest&) = default;
};

struct ConfigResourceDescribeResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    ConfigResourceDescriptor resource;
    std::vector<ConfigFieldSchema> fields;

    friend bool operator==(const ConfigResourceDescribeResponse&,
                           const ConfigResourceDescribeResponse&) = default;
};

struct ConfigResourceGetRequest {
    std::string resource_id;
    std::string variant_id;  // on the wire even when empty

    friend bool operator==(const ConfigResourceGetRequest&,
                           const ConfigResourceGetRequest&) = default;
};

struct ConfigResourceGetResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    ConfigSnapshot snapshot;

    friend bool operator==(const ConfigResourceGetResponse&,
                           const ConfigResourceGetResponse&) = default;
};

struct ConfigResourcePatchRequest {
    std::string resource_id;
    std::string variant_id;
    std::string expected_revision;  // the revision the updates are based on
    std::vector<ConfigFieldValue> updates;
    bool validate_only = false;

    friend bool operator==(const ConfigResourcePatchRequest&,
                           const ConfigResourcePatchRequest&) = default;
};

// Wire order differs from declaration order: status, message, snapshot, has_candidate,
// candidate (only when has_candidate), errors, then the three members of effects.
struct ConfigResourcePatchResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    ConfigSnapshot snapshot;
    std::vector<ConfigFieldError> errors;
    ConfigEffects effects;
    bool has_candidate = false;
    ConfigSnapshot candidate;

    friend bool operator==(const ConfigResourcePatchResponse&,
                           const ConfigResourcePatchResponse&) = default;
};

std::vector<std::uint8_t> encode_payload(const ConfigResourceListRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceListResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceDescribeRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceDescribeResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceGetRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceGetResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourcePatchRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourcePatchResponse& message);

bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceListRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceListResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceDescribeRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceDescribeResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceGetRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceGetResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourcePatchRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourcePatchResponse* out);

}  // namespace tessnet
