#pragma once

// Monitor start and stop. Start is always a restart: a full stop first, then one library
// runtime, its event receiver handed to the event pump. Stop tells the loops to end,
// releases the leases of attached vehicles while the runtime still runs, empties the
// per-session tables and drops the runtime outside the lock; the library writes what was
// queued (the releases) before it closes its connections.

#include <cstdint>
#include <string>
#include <vector>

#include "async/executor.hpp"
#include "tessnet/v2/runtime_config.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace tessnet_monitor::runtime {

// "gcs:" and the agent id, 0 counting as 1.
std::string gcs_endpoint_uid(std::uint32_t ground_station_agent_id);

// The seven profiles the ground station offers, in the order the library announces them.
std::vector<tessnet::v2::Profile> supported_profiles();

// Nothing, or the v2_error text of the library's refusal (the monitor then stays stopped).
// Completes without waiting; `executor` runs the tasks it spawns.
Published<void> start(const SharedMonitorState& state, vantor::async::Executor& executor,
                      model::TessnetMonitorConfig config, const OutwardSenders& senders);

// Safe when nothing runs. Blocks while the library writes what is queued (bounded).
void stop(model::MonitorState& state);

}  // namespace tessnet_monitor::runtime
