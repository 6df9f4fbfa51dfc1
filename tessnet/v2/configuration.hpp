/*
 * Defines plain value structs, a request and a response for each of five operations, that turn
 * themselves into payload bytes and back. Encode works on a filled struct and decode is a static
 * factory, so a caller gets either a complete message or an error code and never a half-read
 * struct. The codec carries ids and revisions as plain text and leaves their meaning to the
 * caller. Equality compares members, so a decoded message can be checked against the one that was
 * sent.
 */
#pragma once

// The resource messages of the configuration family: list, describe, get, patch, apply.
// Requests and responses both encode and decode, so a test peer or a simulated vehicle
// speaks them with the same code as the monitor.

#include <optional>
#include <string>
#include <vector>

#include "tessnet/v2/configuration_codec.hpp"
#include "tessnet/v2/configuration_records.hpp"

namespace tessnet::configuration {

using configuration_codec::Bytes;
using configuration_codec::ByteSpan;
using configuration_codec::Result;

// Its payload is the single byte 0; any one byte decodes.
struct ConfigResourceListRequest {
    // Always succeeds, since there is no field that could be out of range or too long.
    Result<Bytes> encode() const;
    static Result<ConfigResourceListRequest> decode(ByteSpan payload);
    // With no members to compare, two list requests are always equal, even if they were decoded
    // from different bytes.
    friend bool operator==(const ConfigResourceListRequest&, const ConfigResourceListRequest&) = default;
};

struct ConfigResourceListResponse {
    // Starts as a failure, so a response whose status was never set does not report success.
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    std::vector<ConfigResourceDescriptor> resources;

    Result<Bytes> encode() const;
    static Result<ConfigResourceListResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceListResponse&, const ConfigResourceListResponse&) = default;
};

// An empty locale is left off the wire; a payload that ends after the resource id has
// an empty locale.
struct ConfigResourceDescribeRequest {
    std::string resource_id;
    std::string locale;

    Result<Bytes> encode() const;
    static Result<ConfigResourceDescribeRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceDescribeRequest&,
                           const ConfigResourceDescribeRequest&) = default;
};

struct ConfigResourceDescribeResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    // Written whatever the status is, so an error response still carries a descriptor, with
    // default fields if nobody filled it.
    ConfigResourceDescriptor descriptor;
    std::vector<ConfigFieldSchema> fields;

    Result<Bytes> encode() const;
    static Result<ConfigResourceDescribeResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceDescribeResponse&,
                           const ConfigResourceDescribeResponse&) = default;
};

struct ConfigResourceGetRequest {
    std::string resource_id;
    std::string variant_id;

    Result<Bytes> encode() const;
    static Result<ConfigResourceGetRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceGetRequest&, const ConfigResourceGetRequest&) = default;
};

struct ConfigResourceGetResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    // Also on the wire when the status is an error; a reader should look at the status before
    // using it.
    ConfigSnapshot snapshot;

    Result<Bytes> encode() const;
    static Result<ConfigResourceGetResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceGetResponse&, const ConfigResourceGetResponse&) = default;
};

struct ConfigResourcePatchRequest {
    std::string resource_id;
    std::string variant_id;
    // The codec only carries this text; neither encode nor decode compares it with a current
    // revision.
    std::string expected_revision;
    std::vector<ConfigFieldValue> updates;
    // The last byte of the payload, 0 or 1; any other value makes decode fail.
    bool validate_only = false;

    Result<Bytes> encode() const;
    static Result<ConfigResourcePatchRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourcePatchRequest&, const ConfigResourcePatchRequest&) = default;
};

struct ConfigResourcePatchResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    // Present in every payload, unlike the candidate, which shrinks to one flag byte when absent.
    ConfigSnapshot snapshot;
    std::optional<ConfigSnapshot> candidate;  // the candidate configuration the patch produced
    std::vector<ConfigFieldError> errors;
    ConfigEffects effects;

    Result<Bytes> encode() const;
    static Result<ConfigResourcePatchResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourcePatchResponse&,
                           const ConfigResourcePatchResponse&) = default;
};

struct ConfigResourceApplyRequest {
    std::string resource_id;
    std::string expected_revision;

    Result<Bytes> encode() const;
    static Result<ConfigResourceApplyRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceApplyRequest&, const ConfigResourceApplyRequest&) = default;
};

struct ConfigResourceApplyResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    std::string revision;
    // Starts as Failed, so an outcome left unset does not look like a success. The codec's range
    // for outcomes is 1 to 4, which leaves 0 refused.
    ConfigApplyOutcome outcome = ConfigApplyOutcome::Failed;
    ConfigEffects effects;

    Result<Bytes> encode() const;
    static Result<ConfigResourceApplyResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceApplyResponse&,
                           const ConfigResourceApplyResponse&) = default;
};

}  // namespace tessnet::configuration
