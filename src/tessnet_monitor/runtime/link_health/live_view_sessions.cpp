// Kept apart: the relay's header brings the executor's.
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace tessnet_monitor::runtime::link_health {

std::vector<std::string> interrupt_connection_sessions(model::TessnetMonitorInner& inner,
                                                       const std::string& connection_id) {
    std::vector<std::string> closing;
    std::erase_if(inner.live_view_sessions, [&](const auto& entry) {
        if (entry.second.connection_id != connection_id) return false;
        closing.push_back(entry.first);
        return true;
    });
    // The relay never takes the monitor lock, and the closes run on their own tasks.
    if (const auto& relay = inner.resources.live_relay) {
        for (const std::string& source_key : closing) relay->close_source_background(source_key);
    }
    return closing;
}

}  // namespace tessnet_monitor::runtime::link_health
