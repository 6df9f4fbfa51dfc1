#pragma once

// The configuration reply handler: matches a reply to its waiting request, decodes it
// under the connection's layout, projects it into the connection's configuration views,
// settles the layout on the first good get reply, records the outcome (status text,
// monitor log, monitor event) and completes the waiter. All of it under one lock hold.

#include <string>

#include "tessnet/v2/configuration_records.hpp"
#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::services::configuration::projection {

// Every configuration message goes here; request codes and codes above 20 are ignored.
void process(model::MonitorState& state, const tessnet::v2::Message& message);

// Inserts or replaces one variant at the end of the resource's variant directory.
void upsert_variant(model::ConnectionContext& connection, const std::string& resource_id,
                    const tessnet::configuration::ConfigVariantDescriptor& variant);

}  // namespace tessnet_monitor::services::configuration::projection
