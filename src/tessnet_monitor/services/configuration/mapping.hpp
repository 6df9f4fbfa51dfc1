#pragma once

// Between the payload records of the configuration messages and the console's JSON
// records: values kind for kind, enumerations by their byte, texts and lists copied.

#include <string>

#include "tessnet/v2/configuration_records.hpp"
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"

namespace tessnet_monitor::services::configuration::mapping {

namespace wire = tessnet::configuration;
namespace types = model::types::configuration;

wire::ConfigValue wire_value(const types::TessnetConfigValue& value);
types::TessnetConfigValue value(const wire::ConfigValue& value);

types::TessnetConfigResource resource(const wire::ConfigResourceDescriptor& descriptor);
types::TessnetConfigFieldSchema schema(const wire::ConfigFieldSchema& schema);
types::TessnetConfigSnapshot snapshot(const wire::ConfigSnapshot& snapshot);
types::TessnetConfigEffects effects(const wire::ConfigEffects& effects);
types::TessnetConfigVariant variant(const wire::ConfigVariantDescriptor& variant);
types::TessnetConfigFieldError field_error(const wire::ConfigFieldError& error);
// "applied", "restartScheduled", "manualActionRequired", "failed".
std::string outcome(wire::ConfigApplyOutcome outcome);

}  // namespace tessnet_monitor::services::configuration::mapping
