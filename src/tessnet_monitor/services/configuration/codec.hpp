#pragma once

// The request encoders: the console's request records into configuration messages, then
// into payload bytes. An encoder's failure comes back as "invalid configuration request:
// code=<n>", and nothing is sent.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "tessnet_monitor/model/types/configuration/requests.hpp"
#include "tessnet_monitor/model/types/configuration/variant_requests.hpp"

namespace tessnet_monitor::services::configuration::codec {

using Payload = std::vector<std::uint8_t>;
using Encoded = boost::system::result<Payload, std::string>;
namespace types = model::types::configuration;

Encoded list_request();
Encoded get_request(const std::string& resource_id, const std::string& variant_id);
// A locale that is empty or white space only becomes "zh-CN". The resource-only layout
// carries the resource id alone (the first 2 + its length bytes of the current form).
Encoded describe_for_layout(const std::string& resource_id, std::string_view locale, bool current_layout);
Encoded patch_request(const types::TessnetConfigPatchRequest& request);
Encoded apply_request(const types::TessnetConfigApplyRequest& request);
Encoded variant_list_request(const types::TessnetConfigVariantRequest& request);
Encoded variant_create_request(const types::TessnetConfigVariantCreateRequest& request);
Encoded variant_save_request(const types::TessnetConfigVariantSaveCurrentRequest& request);
Encoded variant_delete_request(const types::TessnetConfigVariantDeleteRequest& request);
Encoded variant_activate_request(const types::TessnetConfigVariantActivateRequest& request);

}  // namespace tessnet_monitor::services::configuration::codec
