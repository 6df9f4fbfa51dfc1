#pragma once

// What the simulated vehicle serves over the configuration family (7) and the runtime-log
// family (8): resources with their schemas and snapshots, in the current or the legacy
// (resource-only) layout, and the logs of its feature runtimes read in chunks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessnet/v2/configuration_records.hpp"

namespace tessnet_monitor::testing {

// A resource's named schemes; the active one's values are also served under the empty variant id.
struct SimVariantDirectory {
    std::string resource_id;
    std::string active_variant_id;  // empty: none applied
    std::vector<tessnet::configuration::ConfigVariantDescriptor> variants;
};

struct SimConfiguration {
    std::vector<tessnet::configuration::ConfigResourceDescriptor> listed;  // the list reply, as given
    std::vector<tessnet::configuration::ConfigFieldSchema> fields;         // of every described resource
    // A resource listed here is described with its own fields instead of `fields`.
    std::map<std::string, std::vector<tessnet::configuration::ConfigFieldSchema>> fields_by_resource;
    std::vector<tessnet::configuration::ConfigSnapshot> snapshots;         // by resource and variant id
    std::vector<SimVariantDirectory> directories;
    // Another client writes each of these paths just before the first patch of it arrives, so
    // that patch meets a revision conflict.
    std::set<std::string> concurrent_edit_paths;
    // What the next apply of a snapshot (resource id, unit separator, variant id) must do.
    std::map<std::string, tessnet::configuration::ConfigRequirement> pending;
    bool legacy = false;  // answers describe, get and patch in the resource-only layout
};

// The configuration the program serves with --configuration: a planner module with schemes
// (read-only "standard", active "field", editable "lab"), a UAV-only control module and a
// device environment resource.
SimConfiguration maintenance_configuration();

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
// otherwise its values replace the snapshot's and the revision counts up, leaving the applied
// revision behind for a resource that supports apply. Apply, activate, create, save and delete
// check the revision they were based on the same way; the active and read-only schemes cannot
// be deleted.
std::optional<SimReply> answer_configuration(SimConfiguration& served, std::uint8_t operation,
                                             const std::vector<std::uint8_t>& payload);

// The list (1) and read (3) requests; a read returns at most max_bytes from the cursor.
std::optional<SimReply> answer_runtime_log(const std::vector<SimRuntimeLog>& logs, std::uint8_t operation,
                                           const std::vector<std::uint8_t>& payload);

}  // namespace tessnet_monitor::testing
