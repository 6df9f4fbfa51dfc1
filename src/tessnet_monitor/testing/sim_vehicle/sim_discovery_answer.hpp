#pragma once

// The simulated vehicle's answer to LAN discovery: a UDP socket on 127.0.0.1 only, which
// answers every query sealed with the vehicle's secret with the library's reply for the
// vehicle's advertisement, sent back to the query's source. Queries it cannot read get no
// answer. One thread of its own, ended by the destructor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

class SimDiscoveryAnswer {
public:
    // Null when the port cannot be bound on 127.0.0.1.
    static std::unique_ptr<SimDiscoveryAnswer> start(std::uint16_t udp_port, std::uint16_t tcp_port,
                                                     const SimVehicleOptions& options);
    ~SimDiscoveryAnswer();
    SimDiscoveryAnswer(const SimDiscoveryAnswer&) = delete;
    SimDiscoveryAnswer& operator=(const SimDiscoveryAnswer&) = delete;

    std::uint16_t port() const { return port_; }
    // Replies sent so far (counted as each is sent).
    std::uint64_t answered() const { return answered_.load(); }

private:
    struct Advertisement;
    SimDiscoveryAnswer(int fd, std::uint16_t port, std::unique_ptr<Advertisement> ad);
    void run();

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::unique_ptr<Advertisement> ad_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::thread thread_;
};

}  // namespace tessnet_monitor::testing
