#pragma once

// What the monitor sends the console as a vehicle's state changes, without waiting for
// the next snapshot: one changed telemetry or localization block, or one visual sample.
// Written only; each is built under the monitor lock and sent after it is released.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/localization/localization_snapshot.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample_record.hpp"

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

// Only the three identity keys are always written; a block the event does not carry is
// left out. The controller keys are three-state: left out (the event says nothing),
// null (there is none), or the value.
struct TessnetTelemetrySnapshotEvent {
    std::string connection_id;
    std::string vehicle_key;
    std::uint64_t session_id = 0;  // 0 once the connection is no longer known
    std::optional<TessnetVehicleTelemetry> telemetry;
    std::optional<TessnetLocalizationSnapshot> localization;
    std::optional<TessnetLocalOdomSnapshot> local_odom;
    std::optional<TessnetStatusSummarySnapshot> status_summary;
    std::optional<TessnetFlightControlStateSnapshot> flight_control_state;
    std::optional<TessnetUavControlStateSnapshot> uav_control_state;
    std::optional<TessnetUgvControlStateSnapshot> ugv_control_state;
    std::optional<TessnetUavPlanningStateSnapshot> planning_state;
    std::optional<TessnetUgvPlanningStateSnapshot> ugv_planning_state;
    std::optional<TessnetGimbalStateSnapshot> gimbal_state;
    std::optional<std::optional<std::string>> controller_navigation_frame_id;
    std::optional<std::optional<TessnetLocalOdomSnapshot>> controller_odom;
    std::optional<bool> controller_odom_fresh;
    std::optional<std::optional<std::uint64_t>> controller_odom_age_ms;

    bool operator==(const TessnetTelemetrySnapshotEvent&) const = default;
};

struct TessnetVisualSampleEvent {
    std::string connection_id;
    std::string vehicle_key;
    std::uint64_t session_id = 0;
    TessnetVisualSampleSnapshot sample;  // the whole payload, never truncated

    bool operator==(const TessnetVisualSampleEvent&) const = default;
};

// What a consumer that can only show the newest value may coalesce by: a later event of the
// same key sets the same blocks of the same vehicle and session, so it makes the earlier one
// stale. The telemetry key names the blocks present; a visual sample's names its stream.
std::string latest_key(const TessnetTelemetrySnapshotEvent& event);
std::string latest_key(const TessnetVisualSampleEvent& event);

// An event with only the identity keys, for the vehicle under its connection's current
// session (0 when the connection is gone).
TessnetTelemetrySnapshotEvent telemetry_event_for(const TessnetMonitorInner& inner, const std::string& vehicle_key);

// The event of a localization change: the vehicle's localization snapshot at `now` when
// it has a localization context, else the identity keys alone.
TessnetTelemetrySnapshotEvent localization_event(const TessnetMonitorInner& inner, const std::string& vehicle_key,
                                                 std::chrono::steady_clock::time_point now);

// The event of a newly stored UGV control state: the state, whether the controller
// odometry is usable now (the message says odometry is ready and the vehicle is ready for
// local control), and the pose's age against the new state (null without a validated local
// pose, 0 when the pose is the newer).
TessnetTelemetrySnapshotEvent ugv_control_state_event(const TessnetMonitorInner& inner,
                                                      const std::string& vehicle_key,
                                                      const TessnetUgvControlStateSnapshot& state,
                                                      std::chrono::steady_clock::time_point now);

constexpr auto describe(vantor::record::type_tag<TessnetTelemetrySnapshotEvent>) {
    using R = TessnetTelemetrySnapshotEvent;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTelemetrySnapshotEvent", field("connectionId", &R::connection_id),
        field("vehicleKey", &R::vehicle_key), field("sessionId", &R::session_id),
        field("telemetry", &R::telemetry).omitted_when_none(),
        field("localization", &R::localization).omitted_when_none(),
        field("localOdom", &R::local_odom).omitted_when_none(),
        field("statusSummary", &R::status_summary).omitted_when_none(),
        field("flightControlState", &R::flight_control_state).omitted_when_none(),
        field("uavControlState", &R::uav_control_state).omitted_when_none(),
        field("ugvControlState", &R::ugv_control_state).omitted_when_none(),
        field("planningState", &R::planning_state).omitted_when_none(),
        field("ugvPlanningState", &R::ugv_planning_state).omitted_when_none(),
        field("gimbalState", &R::gimbal_state).omitted_when_none(),
        field("controllerNavigationFrameId", &R::controller_navigation_frame_id).omitted_when_none(),
        field("controllerOdom", &R::controller_odom).omitted_when_none(),
        field("controllerOdomFresh", &R::controller_odom_fresh).omitted_when_none(),
        field("controllerOdomAgeMs", &R::controller_odom_age_ms).omitted_when_none());
}

constexpr auto describe(vantor::record::type_tag<TessnetVisualSampleEvent>) {
    using R = TessnetVisualSampleEvent;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetVisualSampleEvent", field("connectionId", &R::connection_id),
                                     field("vehicleKey", &R::vehicle_key), field("sessionId", &R::session_id),
                                     field("sample", &R::sample));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetTelemetrySnapshotEvent);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetVisualSampleEvent);
