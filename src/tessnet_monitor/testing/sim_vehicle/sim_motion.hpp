#pragma once

// Where a simulated UGV stands as its goals drive it: a velocity goal moves it in its body
// frame for as long as its lease runs (each re-send renews it), a hold or a cancel stops it
// where it is, a move to a point, a navigation goal or a route takes it to the point, the
// route's last waypoint or home, and a set home moves home. The moves are made at once: the
// goal is confirmed in the same breath.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

class SimMotion {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimMotion(SimPose start) : base_(start), home_(start) {}

    // An accepted goal (`continued`: a re-send of a running one) or cancel of `type_name`.
    void follow(const std::string& type_name, std::span<const std::uint8_t> payload, bool continued, bool cancel,
                Clock::time_point now);
    // A planner request the vehicle took ("PlannerSetHomeRequest" moves home).
    void follow_request(const std::string& type_name, std::span<const std::uint8_t> payload);

    SimPose at(Clock::time_point now) const;
    // A velocity lease is driving it now.
    bool driving(Clock::time_point now) const { return now < until_ && (vx_ != 0 || vy_ != 0 || yaw_rate_ != 0); }
    const SimPose& home() const { return home_; }

private:
    void stop(Clock::time_point now);

    SimPose base_;
    SimPose home_;
    double vx_ = 0, vy_ = 0, yaw_rate_ = 0;  // body frame, while a velocity lease runs
    Clock::time_point since_{}, until_{};
};

}  // namespace tessnet_monitor::testing
