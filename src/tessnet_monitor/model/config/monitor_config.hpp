#pragma once

// The configuration a client starts the monitor with, and its public form: everything but
// the shared secret, which is what snapshots and the defaults answer carry.

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// The agent type of a configuration that names none.
std::string default_agent_type();

// Input only: the library builds no writer of it; what leaves the monitor is the public form.
struct TessnetMonitorConfig {
    std::string remote_ip;
    std::uint16_t remote_tcp_port = 0;
    std::uint16_t udp_bind_port = 0;
    std::uint16_t udp_target_port = 0;
    std::uint16_t tcp_listen_port = 0;  // the monitor's own TCP listener
    std::uint32_t ground_station_agent_id = 1001;
    std::string agent_type = default_agent_type();
    std::uint32_t agent_id = 0;
    std::string node_name;
    std::string shared_secret;  // authenticates sessions; never logged nor shown

    bool operator==(const TessnetMonitorConfig&) const = default;
};

// The built-in configuration: unlike a record that leaves `agentType` out, it names the
// station "ground_station"; its secret is the deployment's default shared secret.
TessnetMonitorConfig build_tessnet_monitor_defaults();

struct TessnetMonitorPublicConfig {
    std::string remote_ip;
    std::uint16_t remote_tcp_port = 0;
    std::uint16_t udp_bind_port = 0;
    std::uint16_t udp_target_port = 0;
    std::uint16_t tcp_listen_port = 0;
    std::uint32_t ground_station_agent_id = 0;
    std::string agent_type;
    std::uint32_t agent_id = 0;
    std::string node_name;

    static TessnetMonitorPublicConfig from(const TessnetMonitorConfig& config);

    bool operator==(const TessnetMonitorPublicConfig&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetMonitorConfig>) {
    using R = TessnetMonitorConfig;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMonitorConfig", field("remoteIp", &R::remote_ip), field("remoteTcpPort", &R::remote_tcp_port),
        field("udpBindPort", &R::udp_bind_port), field("udpTargetPort", &R::udp_target_port),
        field("tcpListenPort", &R::tcp_listen_port),
        field("groundStationAgentId", &R::ground_station_agent_id).or_default(1001u),
        field("agentType", &R::agent_type).or_default(default_agent_type), field("agentId", &R::agent_id),
        field("nodeName", &R::node_name), field("sharedSecret", &R::shared_secret));
}

constexpr auto describe(vantor::record::type_tag<TessnetMonitorPublicConfig>) {
    using R = TessnetMonitorPublicConfig;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMonitorPublicConfig", field("remoteIp", &R::remote_ip),
        field("remoteTcpPort", &R::remote_tcp_port), field("udpBindPort", &R::udp_bind_port),
        field("udpTargetPort", &R::udp_target_port), field("tcpListenPort", &R::tcp_listen_port),
        field("groundStationAgentId", &R::ground_station_agent_id), field("agentType", &R::agent_type),
        field("agentId", &R::agent_id), field("nodeName", &R::node_name));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::TessnetMonitorConfig);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetMonitorPublicConfig);
