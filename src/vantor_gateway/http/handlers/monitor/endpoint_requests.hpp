#pragma once

// The request records of the feature and configuration routes. Unknown keys are skipped; a
// key may appear once; the array form lists the values in this order.

#include <string>

#include "record/record.hpp"

namespace vantor_gateway::http {

// features/detail, features/start, features/stop: both keys required, neither checked.
struct FeatureDetailRequest {
  std::string connection_id;
  std::string feature_name;
  bool operator==(const FeatureDetailRequest&) const = default;
};

// configuration/describe and configuration/get: an absent `variantId` or `locale` is the
// empty text (null is refused). Describe ignores the variant, get the locale.
struct ConfigurationResourceRequest {
  std::string connection_id;
  std::string resource_id;
  std::string variant_id;
  std::string locale;
  bool operator==(const ConfigurationResourceRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<FeatureDetailRequest>) {
  using R = FeatureDetailRequest;
  using vantor::record::field;
  return vantor::record::record<R>("FeatureDetailRequest", field("connectionId", &R::connection_id),
                                   field("featureName", &R::feature_name));
}

constexpr auto describe(vantor::record::type_tag<ConfigurationResourceRequest>) {
  using R = ConfigurationResourceRequest;
  using vantor::record::field;
  return vantor::record::record<R>(
      "ConfigurationResourceRequest", field("connectionId", &R::connection_id), field("resourceId", &R::resource_id),
      field("variantId", &R::variant_id).or_default([] { return std::string(); }),
      field("locale", &R::locale).or_default([] { return std::string(); }));
}

}  // namespace vantor_gateway::http

VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::FeatureDetailRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ConfigurationResourceRequest);
