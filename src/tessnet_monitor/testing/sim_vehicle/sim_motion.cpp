/*
 * Keeps a ground vehicle's pose as a settled base plus a velocity that runs from since_ to until_,
 * and works out the present pose only when asked. Each goal that takes effect first settles the
 * motion so far through stop, then sets a new velocity and lease or replaces the base. Nothing
 * ticks in between, so the pose depends only on the goals and the times passed in.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_motion.hpp"

#include <algorithm>
#include <cmath>

#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;

// The pose after driving at a body velocity for `seconds`, in steps short enough that a
// turn while moving follows its arc.
SimPose driven(SimPose pose, double vx, double vy, double yaw_rate, double seconds) {
    // The last step is cut to what is left: 0.025 s runs as about 0.01, 0.01 and 0.005.
    constexpr double kStepS = 0.01;
    for (double left = seconds; left > 0; left -= kStepS) {
        const double dt = std::min(left, kStepS);
        pose.x += (vx * std::cos(pose.yaw_rad) - vy * std::sin(pose.yaw_rad)) * dt;
        pose.y += (vx * std::sin(pose.yaw_rad) + vy * std::cos(pose.yaw_rad)) * dt;
        pose.yaw_rad += yaw_rate * dt;
    }
    return pose;
}

// Replaces x, y and yaw only; z and the scene offsets carry over from the pose passed in.
SimPose placed(SimPose pose, double x, double y, double yaw_rad) {
    pose.x = x;
    pose.y = y;
    pose.yaw_rad = yaw_rad;
    return pose;
}

}  // namespace

// Time past the lease's end is cut off, so with a 500 ms lease a query 2 s later still gives the
// pose after 0.5 s of driving.
SimPose SimMotion::at(Clock::time_point now) const {
    const auto end = std::min(now, until_);
    if (end <= since_) return base_;
    return driven(base_, vx_, vy_, yaw_rate_, std::chrono::duration<double>(end - since_).count());
}

// The pose must be taken before the velocity and times are overwritten, as at() reads them.
void SimMotion::stop(Clock::time_point now) {
    base_ = at(now);
    vx_ = vy_ = yaw_rate_ = 0;
    since_ = until_ = now;
}

void SimMotion::follow(const std::string& type_name, std::span<const std::uint8_t> payload, bool continued,
                       bool cancel, Clock::time_point now) {
    if (cancel || type_name == "UgvHoldGoal") return stop(now);
    if (type_name == "UgvVelocityGoal") {
        vantor_v2::UgvVelocityGoal goal;
        // An undecodable goal returns before stop, so a running lease goes on undisturbed.
        if (tessnet::profiles::decode(payload, &goal)) return;
        stop(now);
        if (goal.has_body()) {
            vx_ = goal.body().linear_mps().x();
            vy_ = goal.body().linear_mps().y();
            yaw_rate_ = goal.body().yaw_rate_radps();
        } else if (goal.has_local()) {
            // A local velocity, turned into the body frame it is driven in.
            const double c = std::cos(base_.yaw_rad), s = std::sin(base_.yaw_rad);
            const double x = goal.local().linear_mps().x(), y = goal.local().linear_mps().y();
            // Rotates by minus the heading: at yaw pi/2, local (1, 0) becomes body (0, -1). The
            // yaw rate is still 0 from stop, so the heading, and with it this conversion, holds
            // for the whole lease.
            vx_ = c * x + s * y;
            vy_ = -s * x + c * y;
        }
        until_ = now + std::chrono::milliseconds(goal.lease_ms());
        (void)continued;  // a re-send renews the lease from now, as a new goal does
        return;
    }
    if (type_name == "UgvMovePointGoal") {
        vantor_v2::UgvMovePointGoal goal;
        if (tessnet::profiles::decode(payload, &goal)) return;
        stop(now);
        const double yaw = goal.yaw_mode() == vantor_v2::UGV_YAW_SET ? goal.desired_yaw_rad() : base_.yaw_rad;
        if (goal.frame() == vantor_v2::UGV_MOVE_BODY) {
            const double c = std::cos(base_.yaw_rad), s = std::sin(base_.yaw_rad);
            // The point is an offset along the current heading: from (1, 2) at yaw pi/2, point (3,
            // 0) lands on (1, 5). A set yaw is likewise added to the heading, while the other
            // branch takes it as absolute.
            base_ = placed(base_, base_.x + c * goal.point_m().x() - s * goal.point_m().y(),
                           base_.y + s * goal.point_m().x() + c * goal.point_m().y(),
                           goal.yaw_mode() == vantor_v2::UGV_YAW_SET ? base_.yaw_rad + goal.desired_yaw_rad() : base_.yaw_rad);
        } else {
            base_ = placed(base_, goal.point_m().x(), goal.point_m().y(), yaw);
        }
        return;
    }
    if (type_name == "UgvNavGoal") {
        vantor_v2::UgvNavGoal goal;
        if (tessnet::profiles::decode(payload, &goal)) return;
        stop(now);
        base_ = placed(base_, goal.position_m().x(), goal.position_m().y(), goal.yaw_rad());
        return;
    }
    if (type_name == "UgvWaypointMissionGoal") {
        vantor_v2::UgvWaypointMissionGoal goal;
        if (tessnet::profiles::decode(payload, &goal) || goal.waypoints().empty()) return;
        stop(now);
        const auto& last = goal.waypoints(goal.waypoints_size() - 1);
        const double yaw = last.arrival_action() == vantor_v2::UGV_WAYPOINT_HOLD_SET_YAW ? last.yaw_rad() : base_.yaw_rad;
        // Only the last waypoint shapes the result, and a return home overrides even that, taking
        // home's full pose with its yaw.
        base_ = goal.completion_action() == vantor_v2::UGV_MISSION_RETURN_HOME_AND_HOLD
                    ? home_
                    : placed(base_, last.position_m().x(), last.position_m().y(), yaw);
        return;
    }
    if (type_name == "UgvReturnHomeGoal") {
        // Without this a running lease would go on driving from home.
        stop(now);
        base_ = home_;
    }
}

void SimMotion::follow_request(const std::string& type_name, std::span<const std::uint8_t> payload) {
    if (type_name != "PlannerSetHomeRequest") return;
    vantor_v2::PlannerSetHomeRequest request;
    if (tessnet::profiles::decode(payload, &request)) return;
    // Home keeps its yaw; the vehicle itself does not move.
    home_ = placed(home_, request.home_m().x(), request.home_m().y(), home_.yaw_rad);
}

}  // namespace tessnet_monitor::testing
