#pragma once

// What the simulated vehicle serves over the configuration family (7) and the runtime-log
// family (8): resources with their schemas and snapshots, in the current or the legacy
// (resource-only) layout, and the logs of its feature runtimes read in chunks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessnet/v2/configuration_records.hpp"

namespace tessnet_monitor::testing {

struct SimConfiguration {
    std::vector<tessnet::configuration::ConfigResourceDescriptor> listed;  // the list reply, as given
    std::vector<tessnet::configuration::ConfigFieldSchema> fields;         // of every described resource
    std::vector<tessnet::configuration::ConfigSnapshot> snapshots;         // by resource and variant id
    bool legacy = false;  // answers describe, get and patch in the resource-only layout
};

struct SimRuntimeLog {
    std::string runtime_id;
    std::string feature_name;
    std::string text;  // read by byte offset as the cursor
};

struct SimReply {
    std::uint8_t operation = 0;
    std::string type_name;  // in "tessnet.core" 2.0
    std::vector<std::uint8_t> payload;
};

// The reply to one configuration request, or none for a request it does not know. A patch
// whose expected revision is not the snapshot's is refused as a conflict, "stale";
// otherwise its values replace the snapshot's and the revision counts up.
std::optional<SimReply> answer_configuration(SimConfiguration& served, std::uint8_t operation,
                                             const std::vector<std::uint8_t>& payload);

// The list (1) and read (3) requests; a read returns at most max_bytes from the cursor.
std::optional<SimReply> answer_runtime_log(const std::vector<SimRuntimeLog>& logs, std::uint8_t operation,
                                           const std::vector<std::uint8_t>& payload);

}  // namespace tessnet_monitor::testing
