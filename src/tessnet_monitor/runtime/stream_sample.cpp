/*
 * Dispatches on the message's type reference: fixed namespaces are tested first, then the vendor
 * table, and last the dynamic-topic fallback. A row either decodes the payload itself and projects
 * the result, or passes the raw sample on to the code for that kind. A payload that its row
 * refuses still counts as handled, so it does not come up again as a dynamic topic. The sample is
 * moved just in calls that end its processing here, and the vendor table borrows it, so the
 * fallback still receives it whole.
 */
#include "tessnet_monitor/runtime/stream_sample.hpp"

#include <cmath>

#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"
#include "tessnet_monitor/model/telemetry/telemetry_projection.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/media/media_handler.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/projection_dynamic.hpp"
#include "tessnet_monitor/runtime/projection_localization.hpp"
#include "tessnet_monitor/runtime/projection_visual.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"
#include "tessnet_monitor/runtime/vehicle_projections.hpp"

namespace tessnet_monitor::runtime::stream_handler::stream_sample {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
namespace telemetry_v1 = org::tessnet::telemetry::v1;
using model::TessnetMonitorInner;
using tessnet::v2::TypeRef;

// `taken` means a row has dealt with the sample, even by dropping it; `generic` lets
// process_stream_sample go on to the fallback.
enum class Route { taken, generic };

template <class Message>
std::optional<Message> decoded(const protocol::StreamSample& sample) {
    Message out;
    // decode returns an error that tests true, so this branch is the failure and a partly filled
    // `out` does not leave the function.
    if (tessnet::profiles::decode(sample.data, &out)) return std::nullopt;
    return out;
}

// The rows call this while building a projection's arguments or earlier, so this visit to the
// state has ended before the projection is called with the same state.
std::uint64_t now_ms(model::MonitorState& state) {
    return model::with_monitor_state(state, [](TessnetMonitorInner& inner) { return inner.now_ms(); });
}

// Returns a copy, which does not depend on the sample staying unmoved. An absent key gives
// nullopt, which differs from a key present with empty text.
std::optional<std::string> metadata(const protocol::StreamSample& sample, const char* key) {
    const auto found = sample.metadata.find(key);
    if (found == sample.metadata.end()) return std::nullopt;
    return found->second;
}

// The rows of the vendor package, tried top to bottom. A matched row that fails to decode
// or validate ends the sample; a row whose version does not match leaves it to the generic
// route.
Route vendor(model::MonitorState& state, const tessnet::v2::Message& message, const protocol::StreamSample& sample,
             projection::TelemetrySender telemetry) {
    // The caller has already matched the namespace, so the rows test just the name and, where it
    // matters, the version.
    const TypeRef& t = message.type_ref;
    const std::string& name = t.name;
    if (name == "FlightControlState") {
        const auto m = decoded<vantor_v2::FlightControlState>(sample);
        if (!m) return Route::taken;
        // The conversion can refuse a message that decoded well; the sample then ends here without
        // a projection.
        auto record = model::accepted_flight_control_state(*m, now_ms(state));
        if (record) projection::apply_flight_control_state(state, message, std::move(*record), telemetry);
        return Route::taken;
    }
    if (name == "UavControlState") {
        const auto m = decoded<vantor_v2::UavControlState>(sample);
        // "coordinate.frame_id" names the state's frame; the record has no member for it.
        if (m) {
            projection::apply_uav_control_state(
                state, message, model::uav_control_state_snapshot(*m, now_ms(state)), telemetry);
        }
        return Route::taken;
    }
    // Takes 2.4 and later minors of major 2. A 2.3 sample matches no later row either, since their
    // names differ, and so reaches the generic route.
    if (name == "GimbalParams" && t.major == 2 && t.minor >= 4) {
        const auto m = decoded<vantor_v2::GimbalParams>(sample);
        if (!m) return Route::taken;
        auto record = model::gimbal_state_snapshot(*m, now_ms(state));
        if (record) projection::apply_gimbal_state(state, message, std::move(*record), telemetry);
        return Route::taken;
    }
    if (name == "UgvControlState" && t.major == 2 && t.minor >= 5) {
        const auto m = decoded<vantor_v2::UgvControlState>(sample);
        if (m) {
            projection::apply_ugv_control_state(
                state, message, model::ugv_control_state_snapshot(*m, now_ms(state)), telemetry);
        }
        return Route::taken;
    }
    // An exact minor, unlike the neighbouring rows: 2.2 is taken, while 2.3 goes to the generic
    // route.
    if (name == "UavPlanningState" && t.major == 2 && t.minor == 2) {
        const auto m = decoded<vantor_v2::UavPlanningState>(sample);
        if (m) {
            projection::apply_uav_planning_state(state, message, model::uav_planning_state_snapshot(*m, now_ms(state)),
                                                 telemetry);
        }
        return Route::taken;
    }
    if (name == "UgvPlanningState" && t.major == 2 && t.minor >= 6) {
        const auto m = decoded<vantor_v2::UgvPlanningState>(sample);
        // The null test must come first, because the range check dereferences the decoded message.
        if (m && ugv_planning_acceptable(*m)) {
            projection::apply_ugv_planning_state(state, message, model::ugv_planning_state_snapshot(*m, now_ms(state)),
                                                 telemetry);
        }
        return Route::taken;
    }
    // The binding check is part of the row's condition, not of its body. A sample on a stream that
    // is not bound is therefore left to the generic route, while one that is bound but invalid
    // ends here.
    if (name == "FormationState" && t.major == 2 && (t.minor == 7 || t.minor == 10 || t.minor == 16) &&
        formation_binding_accepts(state, message, sample)) {
        const auto m = decoded<vantor_v2::FormationState>(sample);
        // The validator returns a value when it finds a problem, so the negation means the message
        // passed.
        if (m && !tessnet::profiles::validate_formation_state(*m)) {
            projection::apply_formation_state(state, message, projection::formation_state_snapshot(*m, now_ms(state)));
        }
        return Route::taken;
    }
    // The raw sample is handed over without decoding, and the row is taken whatever becomes of it
    // there.
    if (name == "RelocalizationStateSnapshot" && t.major == 2 && t.minor == 8) {
        endpoint_business::apply_relocalization(state, message, sample);
        return Route::taken;
    }
    if (name == "MappingState" && t.major == 2 && t.minor == 8) {
        const auto m = decoded<vantor_v2::MappingState>(sample);
        if (m && !tessnet::profiles::validate_mapping_state(*m)) {
            projection::apply_mapping_state(state, message, model::mapping_state_snapshot(*m, now_ms(state)));
        }
        return Route::taken;
    }
    // Two names share one projection: LocalizationState at 2.9, OdomState at 2.0 or 2.9. OdomState
    // 2.5, for instance, goes to the generic route.
    if ((name == "LocalizationState" && t.major == 2 && t.minor == 9) ||
        (name == "OdomState" && t.major == 2 && (t.minor == 0 || t.minor == 9))) {
        projection_localization::apply_localization_payload(state, message, sample, telemetry);
        return Route::taken;
    }
    return Route::generic;
}

void generic(model::MonitorState& state, const tessnet::v2::Message& message, protocol::StreamSample sample) {
    // Pub/sub samples are dynamic topics whatever their type, so this test precedes the one on the
    // type. Missing metadata compares unequal to the text and falls through.
    if (metadata(sample, "source.kind") == "pubsub") {
        projection_dynamic::apply_dynamic_topic(state, message, std::move(sample));
        return;
    }
    if (message.type_ref.ns != "tessnet.core" || message.type_ref.name != "stream.sample") return;
    // The lookup borrows the sample and finishes first; the move into the projection happens after
    // this visit to the state.
    const bool known = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto id = connection_id_for_message(inner, message);
        return id && projection_dynamic::dynamic_topic_stream_known(inner.connections.at(*id).stream_topic_names, sample);
    });
    if (known) projection_dynamic::apply_dynamic_topic(state, message, std::move(sample));
}

// Infinity and NaN fail the first test. Zero passes, and so does negative zero, which is not less
// than 0.
bool finite_not_negative(double v) { return std::isfinite(v) && !(v < 0); }

}  // namespace

bool ugv_planning_acceptable(const vantor_v2::UgvPlanningState& s) {
    // A state without a current waypoint is acceptable; the waypoint tests apply just when one is
    // present.
    if (s.has_current_waypoint()) {
        const auto& w = s.current_waypoint();
        // Presence has to be tested separately: an unset protobuf submessage reads as zeros, so a
        // waypoint without a position would otherwise pass as the point 0, 0.
        if (!w.has_position_m() || !std::isfinite(w.position_m().x()) || !std::isfinite(w.position_m().y()) ||
            !std::isfinite(w.yaw_rad()) || !std::isfinite(w.hold_time_s())) {
            return false;
        }
    }
    // The index may equal the total, so 3 of 3 and 0 of 0 pass while 4 of 3 fails.
    return s.main_state() <= 3 && s.task_state() <= 5 && s.current_waypoint_index() <= s.total_waypoints() &&
           finite_not_negative(s.distance_to_goal_m()) && finite_not_negative(s.hold_remaining_s());
}

bool formation_binding_accepts(model::MonitorState& state, const tessnet::v2::Message& message,
                               const protocol::StreamSample& sample) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto key = vehicle_key_for_message(inner, message);
        if (!key) return false;
        const auto& vehicle = inner.vehicles.at(*key);
        const auto connection = inner.connections.find(vehicle.connection_id);
        if (connection == inner.connections.end()) return false;
        const auto& c = connection->second;
        // The stream name is derived from the vehicle, not taken from the sample: entity "uav-1"
        // gives "uav-1.formation_state".
        const std::string uid = vehicle.entity_uid + ".formation_state";
        const auto type = c.formation_stream_types.find(uid);
        const auto owner = metadata(sample, "owner.entity_uid");
        // The type iterator is compared with end() before it is dereferenced, so that order must
        // stay. The owner is optional: without the metadata the sample passes this part, but an
        // owner that is present must equal the vehicle's entity UID.
        return vehicle.attached && c.state == model::ConnectionState::active && sample.encoding == "protobuf" &&
               sample.stream_uid == uid && c.catalog_stream_uids.contains(uid) && c.subscribed_stream_uids.contains(uid) &&
               type != c.formation_stream_types.end() && type->second == message.type_ref &&
               (!owner || *owner == vehicle.entity_uid);
    });
}

void process_stream_sample(model::MonitorState& state, const tessnet::v2::Message& message,
                           protocol::StreamSample sample, const OutwardSenders& senders) {
    const TypeRef& t = message.type_ref;
    if (t.ns == "tessnet.core" && t.name == "host_system" && t.major == 2) {
        projection::apply_host_system(state, message, sample);
        return;
    }
    if (t.ns == "org.tessnet.telemetry" && t.name == "SummarySnapshot") {
        const auto m = decoded<telemetry_v1::SummarySnapshot>(sample);
        if (!m) return;
        // As with the flight control state, a decoded summary can still be refused, and then
        // nothing is projected.
        auto record = model::accepted_status_summary(*m, now_ms(state));
        if (record) projection::apply_status_summary(state, message, std::move(*record), senders.telemetry);
        return;
    }
    if (t.ns == shell_handler::kShellNamespace && t.name == "ShellOutput") {
        shell_handler::process_output(state, message, std::move(sample), senders.shell);
        return;
    }
    if (t.ns == "org.tessnet.media" && t.name == "CameraCatalogSnapshot") {
        if (const auto m = decoded<org::tessnet::media::v1::CameraCatalogSnapshot>(sample)) {
            media_handler::apply_camera_catalog(state, message, *m);
        }
        return;
    }
    if (t.ns == "org.tessnet.visual" && t.name == "Sample" && t.major == 1) {
        projection_visual::apply_visual_sample(state, message, std::move(sample), senders.visual);
        return;
    }
    // The namespace test short-circuits, so other namespaces skip the table and go straight to the
    // fallback. The table takes the sample by const reference, which is what allows the move on
    // the next line.
    if (t.ns == "com.kestrane.vantor" && vendor(state, message, sample, senders.telemetry) == Route::taken) return;
    generic(state, message, std::move(sample));
}

}  // namespace tessnet_monitor::runtime::stream_handler::stream_sample
