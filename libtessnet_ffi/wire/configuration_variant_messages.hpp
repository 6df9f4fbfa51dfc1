/*
 * Declares the messages for applying a resource and managing its variants, and the overloads that
 * turn them into payloads and back. Requests name a resource and, except for the list request,
 * carry the revisions the sender expects; responses start with a status and a message. Apply and
 * activate answer with an outcome and effects, create and save-current with a variant and effects.
 * The members stand in wire order, but the codec names each one, so a new member does not travel
 * until both directions handle it.
 */
#pragma once

// Applying the stored values of a configuration resource, and listing, creating, saving,
// activating and deleting its variants (named stored value sets). Enumerations are written
// as held; the decoder of the same message refuses codes out of range.

#include <cstdint>
#include <string>
#include <vector>

#include "libtessnet_ffi/wire/configuration_values.hpp"

namespace tessnet {

// How an apply or an activation ended; 0 is not a code.
enum class ConfigApplyOutcome : std::uint8_t {
    // The decoder accepts the span from the first to the last code, so new codes should continue
    // without a gap and its bounds must move with them.
    applied = 1,
    restart_scheduled = 2,
    manual_action_required = 3,
    failed = 4,
};

// What a new variant starts from.
enum class ConfigVariantSource : std::uint8_t {
    // With no code 0, a zero byte is refused on decoding and not taken for a choice. A third
    // source would also have to be added to the decoder, which tests for these two by name.
    defaults = 1,
    active_variant = 2,
};

// Travels by itself in create and save-current responses and as the list element in a list
// response, so a change to its layout reaches all three.
struct ConfigVariantDescriptor {
    std::string id;
    std::string title;
    std::string revision;
    // Goes over the wire as an unsigned 64-bit number; 0 is what a descriptor holds until someone
    // sets it.
    std::uint64_t modified_at_ns = 0;
    bool active = false;
    // Starts as true, unlike active, so a sender must clear it explicitly for a variant that may
    // not be changed.
    bool mutable_variant = true;

    // The defaulted comparison covers every member, including ones added later.
    friend bool operator==(const ConfigVariantDescriptor&,
                           const ConfigVariantDescriptor&) = default;
};

// Names no variant: it has just the resource and a revision.
struct ConfigResourceApplyRequest {
    std::string resource_id;
    std::string expected_revision;  // the revision the client last saw

    friend bool operator==(const ConfigResourceApplyRequest&,
                           const ConfigResourceApplyRequest&) = default;
};

struct ConfigResourceApplyResponse {
    // A response that nobody filled in reports an error and not ok, whose code is 0.
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    std::string applied_revision;
    // The default is a real code, so an untouched response can be encoded and decoded again. A
    // value-initialized outcome would be 0, which the decoder refuses.
    ConfigApplyOutcome outcome = ConfigApplyOutcome::failed;
    // Written even when the outcome is failed; the default then says no requirement, no components
    // and no reconnect.
    ConfigEffects effects;

    friend bool operator==(const ConfigResourceApplyResponse&,
                           const ConfigResourceApplyResponse&) = default;
};

// The one request here without an expected revision.
struct ConfigResourceVariantListRequest {
    std::string resource_id;

    friend bool operator==(const ConfigResourceVariantListRequest&,
                           const ConfigResourceVariantListRequest&) = default;
};

struct ConfigResourceVariantListResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    // Repeats what the active flags in variants say. The codec does not compare the two, so the
    // sender has to keep them in step.
    std::string active_variant_id;
    std::vector<ConfigVariantDescriptor> variants;

    friend bool operator==(const ConfigResourceVariantListResponse&,
                           const ConfigResourceVariantListResponse&) = default;
};

// Here the revision belongs to the active values and not to the variant, which has yet to be
// created.
struct ConfigResourceVariantCreateRequest {
    std::string resource_id;
    std::string variant_id;  // id of the new variant
    // A request that leaves this alone copies from the active variant; starting from the defaults
    // has to be asked for.
    ConfigVariantSource source = ConfigVariantSource::active_variant;
    std::string expected_active_revision;

    friend bool operator==(const ConfigResourceVariantCreateRequest&,
                           const ConfigResourceVariantCreateRequest&) = default;
};

struct ConfigResourceVariantCreateResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    // Present on the wire for failures too, so look at status before using it.
    ConfigVariantDescriptor variant;
    ConfigEffects effects;

    friend bool operator==(const ConfigResourceVariantCreateResponse&,
                           const ConfigResourceVariantCreateResponse&) = default;
};

// Stores the current values into a variant.
struct ConfigResourceVariantSaveCurrentRequest {
    std::string resource_id;
    std::string variant_id;
    // Two separate expectations: this one is about the variant being written to, the next about
    // the active values being stored. Both are opaque texts that the codec carries without
    // comparing.
    std::string expected_variant_revision;
    std::string expected_active_revision;

    friend bool operator==(const ConfigResourceVariantSaveCurrentRequest&,
                           const ConfigResourceVariantSaveCurrentRequest&) = default;
};

// Has the same member names and types as the create response, which lets one pair of templates
// encode and decode both.
struct ConfigResourceVariantSaveCurrentResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    ConfigVariantDescriptor variant;
    ConfigEffects effects;

    friend bool operator==(const ConfigResourceVariantSaveCurrentResponse&,
                           const ConfigResourceVariantSaveCurrentResponse&) = default;
};

struct ConfigResourceVariantActivateRequest {
    std::string resource_id;
    std::string variant_id;  // the variant to make active
    // Refers to the active values, not to the variant named above.
    std::string expected_active_revision;

    friend bool operator==(const ConfigResourceVariantActivateRequest&,
                           const ConfigResourceVariantActivateRequest&) = default;
};

// Must keep the member names of ConfigResourceApplyResponse, because one template pair reads and
// writes both.
struct ConfigResourceVariantActivateResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;
    std::string applied_revision;
    ConfigApplyOutcome outcome = ConfigApplyOutcome::failed;
    ConfigEffects effects;

    friend bool operator==(const ConfigResourceVariantActivateResponse&,
                           const ConfigResourceVariantActivateResponse&) = default;
};

// Has the same three-text layout as an activate request, so decoding one as the other would not
// fail on the fields themselves.
struct ConfigResourceVariantDeleteRequest {
    std::string resource_id;
    std::string variant_id;
    std::string expected_revision;

    friend bool operator==(const ConfigResourceVariantDeleteRequest&,
                           const ConfigResourceVariantDeleteRequest&) = default;
};

// Consists of the common response header alone.
struct ConfigResourceVariantDeleteResponse {
    ConfigStatus status = ConfigStatus::internal_error;
    std::string message;

    friend bool operator==(const ConfigResourceVariantDeleteResponse&,
                           const ConfigResourceVariantDeleteResponse&) = default;
};

// The overload follows from the message type, and the returned bytes do not name that type. The
// transport or the caller has to convey it.
std::vector<std::uint8_t> encode_payload(const ConfigResourceApplyRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceApplyResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantListRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantListResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantCreateRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantCreateResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantSaveCurrentRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantSaveCurrentResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantActivateRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantActivateResponse& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantDeleteRequest& message);
std::vector<std::uint8_t> encode_payload(const ConfigResourceVariantDeleteResponse& message);

// The pointer's type picks the layout, so it must match the message that was sent. Check the
// result before reading out: false means the payload was refused.
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceApplyRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload, ConfigResourceApplyResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantListRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantListResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantCreateRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantCreateResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantSaveCurrentRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantSaveCurrentResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantActivateRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantActivateResponse* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantDeleteRequest* out);
bool decode_payload(const std::vector<std::uint8_t>& payload,
                    ConfigResourceVariantDeleteResponse* out);

}  // namespace tessnet
