/*
 * Turns each request record into a wire message and encodes it to payload bytes. The builders fill
 * a message struct by field position and hand it to the one shared template, which is the single
 * place where an encoder error becomes text. Nothing is kept between calls, so the order of calls
 * does not matter. The describe request alone edits its bytes after encoding, to serve peers on
 * the older layout.
 */
#include "tessnet_monitor/services/configuration/codec.hpp"

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/services/configuration/mapping.hpp"

namespace tessnet_monitor::services::configuration::codec {

namespace {

namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;

// Message needs an encode() whose result converts to bool and, on failure, has an error with a
// numeric code. Only that code reaches the text.
template <class Message>
Encoded encoded(const Message& message) {
    auto bytes = message.encode();
    if (!bytes) return "invalid configuration request: code=" + std::to_string(bytes.error().code);
    return std::move(*bytes);
}

}  // namespace

Encoded list_request() { return encoded(wire::ConfigResourceListRequest{}); }

Encoded get_request(const std::string& resource_id, const std::string& variant_id) {
    return encoded(wire::ConfigResourceGetRequest{resource_id, variant_id});
}

Encoded describe_for_layout(const std::string& resource_id, std::string_view locale, bool current_layout) {
    // Trimming only decides whether the locale is blank. A locale with other content goes out
    // untouched, so " en " keeps both spaces.
    const std::string chosen = ::vantor::text::trim_white_space(locale).empty() ? "zh-CN" : std::string(locale);
    auto bytes = encoded(wire::ConfigResourceDescribeRequest{resource_id, chosen});
    // A failed encoding has to leave here, because there are no bytes to shorten below.
    if (!bytes || current_layout) return bytes;
    // The id comes first as a two-byte length and its bytes, so cutting there drops the locale:
    // "res" leaves 2 + 3 = 5 bytes.
    bytes->resize(2 + resource_id.size());
    return bytes;
}

Encoded patch_request(const types::TessnetConfigPatchRequest& r) {
    wire::ConfigResourcePatchRequest m{r.resource_id, r.variant_id, r.expected_revision, {}, r.validate_only};
    // Updates keep the record's order. Each value passes through the mapping, which turns an empty
    // monostate into the wire's Unset.
    for (const auto& update : r.updates) m.updates.push_back({update.path, mapping::wire_value(update.value)});
    return encoded(m);
}

Encoded apply_request(const types::TessnetConfigApplyRequest& r) {
    return encoded(wire::ConfigResourceApplyRequest{r.resource_id, r.expected_revision});
}

Encoded variant_list_request(const types::TessnetConfigVariantRequest& r) {
    return encoded(variants::ConfigResourceVariantListRequest{r.resource_id});
}

Encoded variant_create_request(const types::TessnetConfigVariantCreateRequest& r) {
    // Any source other than default_values is sent as Active.
    const auto source = r.source == types::TessnetConfigVariantSource::default_values
                            ? wire::ConfigVariantSource::Default
                            : wire::ConfigVariantSource::Active;
    return encoded(variants::ConfigResourceVariantCreateRequest{r.resource_id, r.variant_id, source,
                                                                r.expected_active_revision});
}

Encoded variant_save_request(const types::TessnetConfigVariantSaveCurrentRequest& r) {
    return encoded(variants::ConfigResourceVariantSaveCurrentRequest{r.resource_id, r.variant_id,
                                                                     r.expected_variant_revision,
                                                                     r.expected_active_revision});
}

Encoded variant_delete_request(const types::TessnetConfigVariantDeleteRequest& r) {
    return encoded(variants::ConfigResourceVariantDeleteRequest{r.resource_id, r.variant_id, r.expected_revision});
}

Encoded variant_activate_request(const types::TessnetConfigVariantActivateRequest& r) {
    return encoded(
        variants::ConfigResourceVariantActivateRequest{r.resource_id, r.variant_id, r.expected_active_revision});
}

}  // namespace tessnet_monitor::services::configuration::codec
