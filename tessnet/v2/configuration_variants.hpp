/*
 * Declares one struct per request and response of the five operations. Each can encode itself
 * without being changed, and has a static decode that returns either a new message or an error
 * through Result. Requests name the resource and, except for list, a variant; those that change
 * something also carry the revision text the sender expects. Responses start out as failures and
 * must be filled in before they are encoded. The structs own their strings and lists, so a decoded
 * message does not depend on the payload bytes.
 */
#pragma once

// The variant messages of the configuration family: list, create, save current,
// activate and delete the stored value sets of a resource.

#include <string>
#include <vector>

#include "tessnet/v2/configuration.hpp"

namespace tessnet::configuration_variants {

using configuration_codec::Bytes;
using configuration_codec::ByteSpan;
using configuration_codec::Result;
using namespace tessnet::configuration;  // the shared records and enumerations

struct ConfigResourceVariantListRequest {
    std::string resource_id;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantListRequest> decode(ByteSpan payload);
    // Defaulted equality compares field by field, so a new field joins the comparison by itself,
    // while encode and decode must be extended by hand.
    friend bool operator==(const ConfigResourceVariantListRequest&,
                           const ConfigResourceVariantListRequest&) = default;
};

struct ConfigResourceVariantListResponse {
    // Starts as an error so that a response nobody filled in cannot pass for a success; the other
    // responses do the same.
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    std::string active_variant_id;
    // Order counts: two responses with the same variants in a different order compare unequal.
    std::vector<ConfigVariantDescriptor> variants;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantListResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantListResponse&,
                           const ConfigResourceVariantListResponse&) = default;
};

struct ConfigResourceVariantCreateRequest {
    std::string resource_id;
    std::string variant_id;
    // Encode writes this value even when the caller leaves it alone, so an untouched request asks
    // for Active explicitly.
    ConfigVariantSource source = ConfigVariantSource::Active;
    std::string expected_active_revision;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantCreateRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantCreateRequest&,
                           const ConfigResourceVariantCreateRequest&) = default;
};

struct ConfigResourceVariantCreateResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    // Written whatever the status is set to, so on a failure the receiver gets the descriptor as
    // it stands, by default an empty one.
    ConfigVariantDescriptor variant;
    ConfigEffects effects;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantCreateResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantCreateResponse&,
                           const ConfigResourceVariantCreateResponse&) = default;
};

struct ConfigResourceVariantSaveCurrentRequest {
    std::string resource_id;
    std::string variant_id;
    // Separate from the active revision below: this one belongs to the variant named by
    // variant_id. Both are plain strings, so the compiler will not notice if they are mixed up.
    std::string expected_variant_revision;
    std::string expected_active_revision;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantSaveCurrentRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantSaveCurrentRequest&,
                           const ConfigResourceVariantSaveCurrentRequest&) = default;
};

struct ConfigResourceVariantSaveCurrentResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    ConfigVariantDescriptor variant;
    ConfigEffects effects;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantSaveCurrentResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantSaveCurrentResponse&,
                           const ConfigResourceVariantSaveCurrentResponse&) = default;
};

struct ConfigResourceVariantActivateRequest {
    std::string resource_id;
    std::string variant_id;
    std::string expected_active_revision;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantActivateRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantActivateRequest&,
                           const ConfigResourceVariantActivateRequest&) = default;
};

struct ConfigResourceVariantActivateResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;
    std::string revision;
    // A second failure default beside status. Setting only the status on success would still send
    // Failed here, so a handler has to set both.
    ConfigApplyOutcome outcome = ConfigApplyOutcome::Failed;
    ConfigEffects effects;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantActivateResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantActivateResponse&,
                           const ConfigResourceVariantActivateResponse&) = default;
};

struct ConfigResourceVariantDeleteRequest {
    std::string resource_id;
    std::string variant_id;
    // Takes the third place in the payload, where the activate request has
    // expected_active_revision.
    std::string expected_revision;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantDeleteRequest> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantDeleteRequest&,
                           const ConfigResourceVariantDeleteRequest&) = default;
};

struct ConfigResourceVariantDeleteResponse {
    ConfigStatus status = ConfigStatus::InternalError;
    std::string message;

    Result<Bytes> encode() const;
    static Result<ConfigResourceVariantDeleteResponse> decode(ByteSpan payload);
    friend bool operator==(const ConfigResourceVariantDeleteResponse&,
                           const ConfigResourceVariantDeleteResponse&) = default;
};

}  // namespace tessnet::configuration_variants
