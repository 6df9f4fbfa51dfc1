/*
 * Checks the events built from a monitor's stored vehicle and connection, both as structs and as
 * the JSON they write. Each fixture test starts from one active connection and one attached UGV
 * that names it by id, then changes that stored state where needed before calling an event
 * builder, because the builders look the vehicle up in it. Parts of an event that are not set must
 * be absent from the JSON, so the tests compare key lists as well as values.
 */
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::testing::expect_written;

// ordered_json keeps insertion order, so a comparison with this list checks the order of the
// written keys as well as their presence.
std::vector<std::string> keys_of(const nlohmann::ordered_json& value) {
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    return keys;
}

class VehicleEvents : public ::testing::Test {
  protected:
    // The vehicle is stored under its own vehicle_key, the key the tests pass to the builders, and
    // its connection_id matches the connection's map key. Through that link an event gets session
    // 77.
    VehicleEvents() {
        ConnectionContext connection(now);
        connection.connection_id = "c1";
        connection.state = ConnectionState::active;
        connection.session_id = 77;
        inner.connections.emplace("c1", std::move(connection));
        VehicleContext vehicle;
        vehicle.vehicle_key = "c1::ugv-1";
        vehicle.connection_id = "c1";
        vehicle.entity_uid = "ugv-1";
        vehicle.agent_type = "ugv";
        vehicle.attached = true;
        inner.vehicles.emplace(vehicle.vehicle_key, std::move(vehicle));
    }

    // Read once and reused for the stored instants and the builder calls, so expected results do
    // not depend on how long a test runs.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    TessnetMonitorInner inner;
};

TEST_F(VehicleEvents, AFlightControlEventCarriesOnlyItsBlock) {
    // The builder fills in only the identity; the caller then adds the one block the event is
    // about.
    auto event = telemetry_event_for(inner, "c1::ugv-1");
    event.flight_control_state = TessnetFlightControlStateSnapshot{};
    EXPECT_EQ(keys_of(vantor::record::to_value(event)),
              (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "flightControlState"}));
}

TEST_F(VehicleEvents, ALocalizationEventWithoutAContextHasOnlyTheIdentityKeys) {
    expect_written(localization_event(inner, "c1::ugv-1", now),
                   R"({"connectionId":"c1","vehicleKey":"c1::ugv-1","sessionId":77})");
}

TEST_F(VehicleEvents, AnEventForAVehicleWhoseConnectionIsGoneHasSessionZero) {
    // The vehicle stays and still names c1, so the event keeps its connectionId while the session
    // falls from 77 to 0.
    inner.connections.clear();
    expect_written(telemetry_event_for(inner, "c1::ugv-1"),
                   R"({"connectionId":"c1","vehicleKey":"c1::ugv-1","sessionId":0})");
}

TEST_F(VehicleEvents, AUgvControlEventWithoutAValidatedLocalPoseIsNotFreshAndHasNoAge) {
    // The state itself reports odometry ready and has a receive time, yet that is not enough: the
    // fixture's vehicle has no localization to measure against.
    TessnetUgvControlStateSnapshot state;
    state.odom_ready = true;
    state.received_at_ms = 5000;
    const auto event = ugv_control_state_event(inner, "c1::ugv-1", state, now);
    EXPECT_EQ(keys_of(vantor::record::to_value(event)),
              (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "ugvControlState",
                                        "controllerOdomFresh", "controllerOdomAgeMs"}));
    const auto text = vantor::record::to_text(event);
    // The age key is written with null, not left out. The closing brace in the pattern also
    // requires it to be the last key.
    EXPECT_NE(text.find(R"("controllerOdomFresh":false,"controllerOdomAgeMs":null})"), std::string::npos) << text;
}

TEST_F(VehicleEvents, AUgvControlEventMeasuresTheLocalPoseAgainstTheNewState) {
    LocalizationContext localization;
    localization.status_code = 1;
    localization.ready = true;
    localization.input_instant = now;
    localization.pose_instant = now;
    localization.pose = LocalizationPose{};
    localization.received_at_ms = 4200;
    // Must be stored before the event is built, since the builder takes the local pose from inner
    // and not from an argument.
    inner.vehicles.at("c1::ugv-1").localization = localization;

    TessnetUgvControlStateSnapshot state;
    state.odom_ready = true;
    state.received_at_ms = 5000;
    auto event = ugv_control_state_event(inner, "c1::ugv-1", state, now);
    EXPECT_EQ(event.controller_odom_fresh, true);
    // 5000 - 4200 = 800 ms. The outer optional tells whether the key is written at all, the inner
    // one whether its value is a number or null.
    EXPECT_EQ(event.controller_odom_age_ms, std::optional<std::optional<std::uint64_t>>(800));

    state.odom_ready = false;
    state.received_at_ms = 4000;  // older than the pose
    event = ugv_control_state_event(inner, "c1::ugv-1", state, now);
    EXPECT_EQ(event.controller_odom_fresh, false);
    // 4000 - 4200 is negative, so the age is expected to stop at 0 instead of wrapping round to a
    // huge unsigned number.
    EXPECT_EQ(event.controller_odom_age_ms, std::optional<std::optional<std::uint64_t>>(0));
    // The vehicle's localization pose does not stand in for the controller's own odometry or frame
    // id; both stay unset.
    EXPECT_FALSE(event.controller_odom.has_value());
    EXPECT_FALSE(event.controller_navigation_frame_id.has_value());
}

TEST_F(VehicleEvents, ALocalizationEventCarriesTheContextsSnapshot) {
    LocalizationContext localization;
    localization.status_code = 1;
    localization.input_instant = now;
    inner.vehicles.at("c1::ugv-1").localization = localization;
    const auto event = localization_event(inner, "c1::ugv-1", now);
    // ASSERT, not EXPECT: the next line dereferences the optional, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(event.localization.has_value());
    // Both snapshots are taken at the same now, so a value that depends on elapsed time cannot
    // make them differ.
    EXPECT_EQ(*event.localization, localization.snapshot(now));
    EXPECT_EQ(keys_of(vantor::record::to_value(event)),
              (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "localization"}));
}

TEST(VisualSampleEvent, WritesItsFourKeysAroundTheWholeSample) {
    TessnetVisualSampleEvent event{"c1", "c1::uav-1", 9, {}};
    event.sample.stream_uid = "cam";
    event.sample.data_base64 = vantor::record::SharedBytes(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(keys_of(vantor::record::to_value(event)),
              (std::vector<std::string>{"connectionId", "vehicleKey", "sessionId", "sample"}));
    // Bytes 1, 2, 3 split into the 6-bit groups 0, 16, 8, 3, which base64 writes as A, Q, I, D;
    // three bytes need no padding.
    EXPECT_NE(vantor::record::to_text(event).find(R"("dataBase64":"AQID")"), std::string::npos);
}

}  // namespace
}  // namespace tessnet_monitor::model
