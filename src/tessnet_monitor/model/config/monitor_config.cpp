/*
 * Supplies the monitor's built-in configuration and the copy of a configuration that may be shown,
 * which drops the shared secret.
 */
#include "tessnet_monitor/model/config/monitor_config.hpp"

#include "tessnet/v2/runtime_config.hpp"

namespace tessnet_monitor::model {

// Used by both the member initializer and the reader's or_default, so a fresh struct and a record
// without the key agree.
std::string default_agent_type() { return "uav"; }

TessnetMonitorConfig build_tessnet_monitor_defaults() {
    TessnetMonitorConfig config;
    config.remote_ip = "";
    config.remote_tcp_port = 9696;
    config.udp_bind_port = 0;
    config.udp_target_port = 9697;
    config.tcp_listen_port = 9797;
    config.ground_station_agent_id = 1001;
    config.agent_type = "ground_station";
    config.agent_id = 1;
    config.node_name = "vantor-gcs";
    config.shared_secret = std::string(tessnet::v2::default_shared_secret());
    return config;
}

TessnetMonitorPublicConfig TessnetMonitorPublicConfig::from(const TessnetMonitorConfig& config) {
    // Filled by position, so the order must follow the struct's members; two swapped ports would
    // still compile.
    return {config.remote_ip,       config.remote_tcp_port,         config.udp_bind_port,
            config.udp_target_port, config.tcp_listen_port,         config.ground_station_agent_id,
            config.agent_type,      config.agent_id,                config.node_name};
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::TessnetMonitorConfig);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetMonitorPublicConfig);
