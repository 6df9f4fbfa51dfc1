/*
 * Turns samples of a vehicle's selected localization stream into its stored localization context
 * and a telemetry event. A sample passes the routing and selection checks, is brought into one
 * common message form, is judged for progress and trust against the previous context of the same
 * session, and then replaces that context. An unusable payload takes the same path as an input of
 * invalid status, so it too is stored and broadcast. A periodic pass marks expired contexts and
 * draws its revisions from the same counter as the samples. Events are built under the monitor
 * lock and sent after it.
 */
#include "tessnet_monitor/runtime/projection_localization.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "com/kestrane/vantor/v2/localization.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_localization.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/shipment_compat/frames.hpp"

namespace tessnet_monitor::runtime::projection_localization {

namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;
using model::LocalizationContext;
using model::TessnetMonitorInner;
using Instant = std::chrono::steady_clock::time_point;

// Compared both with the status of an input and with the stored status_code, so it has to stay the
// number of LOCALIZATION_INVALID, which refused_input sets by name.
constexpr std::uint32_t kStatusInvalid = 4;
constexpr std::string_view kMalformed = "malformed localization payload";
constexpr std::string_view kMalformedShipment = "malformed shipment localization payload";
constexpr std::string_view kWaitingForTrusted = "waiting for fresh trusted local odometry; ";
constexpr std::string_view kVendorProfile = "com.kestrane.vantor";

std::string shipment_reason(std::string_view fault) {
    return std::string(fault) + "; " + std::string(kShipmentCaveat);
}

// The stored input as the message it was made from, as far as the epoch rules and a
// refused input read it.
vantor::LocalizationState stored_input(const LocalizationContext& context) {
    // The result is not a whole message. Of the odometry only the two frame ids come back, without
    // pose or twist, and the reason and input age are left out; it serves for comparison with the
    // next input, not for storing again.
    vantor::LocalizationState input;
    input.set_localization_epoch(context.localization_epoch);
    input.set_reference_revision(context.reference_revision);
    input.set_source_sequence(context.source_sequence);
    input.set_source_stamp_ns(context.source_stamp_ns);
    input.set_source_id(context.source_id);
    input.set_scene_frame_id(context.scene_frame_id);
    input.set_velocity_frame_id(context.velocity_frame_id);
    input.set_input_rate_hz(context.input_rate_hz);
    input.set_status(static_cast<vantor::LocalizationStatus>(context.status_code));
    // The context's ready flag was filled from scene_transform_valid, so this is the exact way
    // back.
    input.set_scene_transform_valid(context.ready);
    // An absent transform stays an unset field instead of becoming a zero pose, so
    // has_scene_from_local still tells the two apart.
    if (context.scene_from_local) {
        const auto& t = context.scene_from_local->translation;
        const auto& r = context.scene_from_local->rotation;
        auto* pose = input.mutable_scene_from_local();
        pose->mutable_position()->set_x(t.x);
        pose->mutable_position()->set_y(t.y);
        pose->mutable_position()->set_z(t.z);
        pose->mutable_orientation()->set_x(r.x);
        pose->mutable_orientation()->set_y(r.y);
        pose->mutable_orientation()->set_z(r.z);
        pose->mutable_orientation()->set_w(r.w);
    }
    if (context.pose) {
        auto* odometry = input.mutable_local_odometry();
        odometry->set_frame_id(context.pose->frame_id);
        odometry->set_child_frame_id(context.pose->child_frame_id);
    }
    return input;
}

// The input that stands for a payload the monitor cannot use: status 4 with the fault as
// its reason, the progress counters of the previous input kept.
vantor::LocalizationState refused_input(std::string reason, const LocalizationContext* previous) {
    vantor::LocalizationState input;
    input.set_status(vantor::LOCALIZATION_INVALID);
    input.set_reason(std::move(reason));
    // Keeping the counters lets a bad payload pass as no progress: after epoch 3, sequence 40, the
    // refused input also says epoch 3, sequence 40, so it neither starts an epoch nor renews the
    // pose instant. Without a previous context the counters stay zero. Pose and transform are not
    // carried over, so the stored context loses them.
    if (previous != nullptr) {
        input.set_localization_epoch(previous->localization_epoch);
        input.set_reference_revision(previous->reference_revision);
        input.set_source_sequence(previous->source_sequence);
        input.set_source_stamp_ns(previous->source_stamp_ns);
    }
    return input;
}

// All or nothing: if position, orientation, or either half of the twist is missing, there is no
// pose at all, since an unset protobuf field would otherwise read as zeros and look like a
// measurement.
std::optional<model::LocalizationPose> local_pose_of(const vantor::LocalizationState& input) {
    if (!input.has_local_odometry()) return std::nullopt;
    const mobility::Odometry& odometry = input.local_odometry();
    if (!odometry.has_pose() || !odometry.pose().has_position() || !odometry.pose().has_orientation() ||
        !odometry.has_twist() || !odometry.twist().has_linear() || !odometry.twist().has_angular()) {
        return std::nullopt;
    }
    const auto& p = odometry.pose().position();
    const auto& q = odometry.pose().orientation();
    const auto& v = odometry.twist().linear();
    const auto& w = odometry.twist().angular();
    model::LocalizationPose pose;
    pose.frame_id = odometry.frame_id();
    pose.child_frame_id = odometry.child_frame_id();
    // The stamp is the one of the localization input, not one read from the odometry message.
    pose.stamp_ns = input.source_stamp_ns();
    pose.position = {p.x(), p.y(), p.z()};
    pose.orientation = {q.x(), q.y(), q.z(), q.w()};
    pose.linear_velocity = {v.x(), v.y(), v.z()};
    pose.angular_velocity = {w.x(), w.y(), w.z()};
    return pose;
}

// Presence and validity are separate. A transform that is present but flagged not valid is still
// returned, with the flag beside it; nullopt means that the transform, its position or its
// orientation was missing.
std::optional<model::SceneFromLocalTransform> scene_transform_of(const vantor::LocalizationState& input) {
    if (!input.has_scene_from_local()) return std::nullopt;
    const auto& pose = input.scene_from_local();
    if (!pose.has_position() || !pose.has_orientation()) return std::nullopt;
    const auto& t = pose.position();
    const auto& r = pose.orientation();
    return model::SceneFromLocalTransform{{t.x(), t.y(), t.z()}, {r.x(), r.y(), r.z(), r.w()},
                                          input.scene_transform_valid()};
}

// "current", "legacy" or "unknown", from the newest vendor profile minor the session speaks.
std::string_view source_table_for(const TessnetMonitorInner& inner, const model::ConnectionContext& c,
                                  std::uint8_t contract) {
    std::optional<int> minor;
    if (const auto& runtime = inner.resources.runtime) {
        // Counts down and stops at the first hit, so a session that supports minors 18 and 9
        // yields 18. Without a runtime, or with no supported minor from 19 to 0, the minor stays
        // empty.
        for (int m = 19; m >= 0 && !minor; --m) {
            if (runtime->session_supports_profile(c.peer, c.session_id, kVendorProfile, 2,
                                                  static_cast<std::uint16_t>(m))) {
                minor = m;
            }
        }
    }
    // Stands before the test for a missing minor, because this contract is legacy whatever the
    // session supports.
    if (contract == shipment_compat::kLegacyOdomState) return "legacy";
    if (!minor) return "unknown";
    // For this contract minor 18 or 19 gives "current", 9 gives "legacy", and a minor such as 12
    // gives "unknown". The remaining contract has no legacy case, so there 9 is "unknown" too.
    if (contract == shipment_compat::kLocalizationState) {
        if (*minor >= 18) return "current";
        return *minor == 9 ? "legacy" : "unknown";
    }
    return *minor >= 18 ? "current" : "unknown";
}

// The legacy odometry message in the current shape: no global odometry, frames or
// transforms; the local frames are the odometry's own.
void rewrite_legacy(vantor::OdomState& state) {
    state.clear_global_odometry();
    state.set_global_odom_valid(false);
    state.clear_world_frame_name();
    state.clear_global_frame_name();
    // Without odometry the frame names become empty strings, so that names sent in the message do
    // not survive the rewrite.
    state.set_local_frame_name(state.has_odometry() ? state.odometry().frame_id() : std::string());
    state.set_base_frame_name(state.has_odometry() ? state.odometry().child_frame_id() : std::string());
    state.clear_world_to_global_tf();
    state.clear_global_to_local_tf();
    state.clear_local_to_base_tf();
}

// What a payload became. The state is filled even when the payload was refused; it then has the
// invalid status and the fault as its reason.
struct Input {
    vantor::LocalizationState state;
    std::optional<std::string> reference;  // shipment inputs whose payload decoded
};

// Brings a sample of any contract into one LocalizationState. sequence_value is the number the
// sample will have if it is stored; normalize receives it together with the session id.
Input input_record(const protocol::StreamSample& sample, std::uint8_t contract, std::uint64_t session_id,
                   std::uint64_t sequence_value, const LocalizationContext* previous) {
    if (contract == shipment_compat::kLocalizationState) {
        vantor::LocalizationState decoded;
        // decode gives a true value on failure, and the validator below likewise returns the
        // fault, so entering either branch means that the payload is refused.
        if (tessnet::profiles::decode(sample.data, &decoded)) return {refused_input(std::string(kMalformed), previous), {}};
        if (const auto fault = tessnet::profiles::validate_localization_state(decoded)) {
            return {refused_input(std::string(*fault), previous), {}};
        }
        return {std::move(decoded), {}};
    }
    vantor::OdomState odom;
    if (tessnet::profiles::decode(sample.data, &odom)) {
        return {refused_input(shipment_reason(kMalformedShipment), previous), {}};
    }
    // Must come before the reference is taken, so that the reference describes the rewritten
    // message and not the fields the rewrite clears.
    if (contract == shipment_compat::kLegacyOdomState) rewrite_legacy(odom);
    // Read before odom is moved into normalize. It is returned even when validation then fails, so
    // the next sample is compared with the latest payload that decoded.
    std::string reference = shipment_compat::reference(odom);
    // Stays empty when the caller passes no previous context, which is also the case after a
    // change of session; normalize then gets a null pointer and has no history to continue.
    std::optional<shipment_compat::PreviousInput> before;
    if (previous != nullptr) {
        before = shipment_compat::PreviousInput{previous->session_id, previous->trusted_stamp, previous->reference,
                                                stored_input(*previous)};
    }
    vantor::LocalizationState normalized =
        shipment_compat::normalize(std::move(odom), session_id, sequence_value, before ? &*before : nullptr);
    if (const auto fault = tessnet::profiles::validate_localization_state(normalized)) {
        return {refused_input(shipment_reason(*fault), previous), std::move(reference)};
    }
    return {std::move(normalized), std::move(reference)};
}

// How an input counts against the previous context: the stamps to remember as trusted and refused,
// the instant from which the pose's age runs, and the rate to show.
struct Decision {
    std::optional<std::uint64_t> trusted;
    std::optional<std::uint64_t> refused;
    Instant input_at{};
    double input_rate_hz = 0;
};

// Contract 0: nothing when a same-epoch input goes back in its source sequence.
std::optional<Decision> direct_decision(const vantor::LocalizationState& input, const LocalizationContext* previous,
                                        Instant now) {
    Decision d;
    d.input_rate_hz = input.input_rate_hz();
    d.input_at = now;
    // Sequences compare only within one epoch. With epoch 3, sequence 40 stored: 39 is dropped, 40
    // is stored but keeps the old instant, 41 takes the current one. Sequence 1 of epoch 4 also
    // takes the current instant.
    if (previous != nullptr && input.localization_epoch() == previous->localization_epoch) {
        const std::uint64_t before = previous->source_sequence;
        // An invalid status passes even with a lower sequence, so news of a failure is not lost;
        // the next line then keeps the old instant for it.
        if (input.status() != kStatusInvalid && input.source_sequence() < before) return std::nullopt;
        if (input.source_sequence() <= before) d.input_at = previous->pose_instant;
    }
    return d;
}

Decision shipment_decision(vantor::LocalizationState& input, const LocalizationContext* previous, Instant now) {
    const std::uint64_t stamp = input.source_stamp_ns();
    const auto previous_trusted = previous != nullptr ? previous->trusted_stamp : std::nullopt;
    const auto previous_refused = previous != nullptr ? previous->refused_stamp : std::nullopt;
    const bool usable_status = input.status() == vantor::LOCALIZATION_VALID ||
                               input.status() == vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE;
    // Fresh means a usable status, odometry, and a nonzero stamp that differs from both the last
    // trusted and the last refused one. A repeated stamp therefore cannot renew the pose, however
    // often it arrives.
    const bool fresh = usable_status && input.has_local_odometry() && stamp != 0 &&
                       (previous == nullptr || ((!previous_trusted || stamp != *previous_trusted) &&
                                                (!previous_refused || stamp != *previous_refused)));
    Decision d;
    // A fresh input leaves d.refused empty, which forgets the earlier refusal.
    if (fresh) {
        d.trusted = stamp;
        d.input_at = now;
        if (previous != nullptr) {
            if (input.localization_epoch() == previous->localization_epoch) {
                // The rate comes from the time since the last fresh input: 50 ms gives 20 Hz. The
                // floor of 0.001 s avoids a division by zero and caps the rate at 1000 Hz.
                const double seconds = std::max(
                    std::chrono::duration<double>(now - previous->pose_instant).count(), 0.001);
                d.input_rate_hz = 1.0 / seconds;
            } else {
                // Across an epoch change the gap says nothing about the stream's pace, so the
                // earlier rate stands until the next fresh input of the new epoch. A first input
                // has no rate and keeps 0.
                d.input_rate_hz = previous->input_rate_hz;
            }
        }
        return d;
    }
    // Once invalid, the localization stays invalid until a fresh input arrives. If stamp 800 was
    // refused, a later message with stamp 800 and a valid status is not fresh, so its status is
    // set back to invalid here with the waiting reason.
    if (previous != nullptr && previous->status_code == kStatusInvalid) {
        input.set_status(vantor::LOCALIZATION_INVALID);
        input.set_reason(std::string(kWaitingForTrusted) + std::string(kShipmentCaveat));
    }
    // The instant stays that of the last fresh input, so the age goes on growing while repeats or
    // refused payloads arrive.
    d.input_at = previous != nullptr ? previous->pose_instant : now;
    d.trusted = previous_trusted;
    // Reads the status after the block above may have changed it. Stamp 0 means no stamp and is
    // not remembered; the earlier refusal is kept instead.
    d.refused = input.status() == kStatusInvalid && stamp != 0 ? std::optional<std::uint64_t>(stamp) : previous_refused;
    d.input_rate_hz = previous != nullptr ? previous->input_rate_hz : 0;
    return d;
}

// Builds the whole context anew instead of updating the old one. Whatever the input lacks, such as
// a pose or a transform, is thus gone, and failure_text starts empty, which lifts an expiry mark
// set by the tick.
LocalizationContext stored_context(const vantor::LocalizationState& input, const Decision& d,
                                   std::optional<std::string> reference, std::string_view source_table,
                                   std::uint64_t session_id, std::uint64_t stream_sequence, std::uint64_t revision,
                                   Instant now, std::uint64_t now_ms) {
    LocalizationContext c;
    c.trusted_stamp = d.trusted;
    c.refused_stamp = d.refused;
    c.scene_from_local = scene_transform_of(input);
    c.pose = local_pose_of(input);
    c.localization_epoch = input.localization_epoch();
    c.status_reason = input.reason();
    c.scene_frame_id = input.scene_frame_id();
    c.velocity_frame_id = input.velocity_frame_id();
    c.source_sequence = input.source_sequence();
    c.source_stamp_ns = input.source_stamp_ns();
    // Taken from the decision and not from the input, because for shipment inputs the rate is
    // measured here.
    c.input_rate_hz = d.input_rate_hz;
    c.input_age_offset_ms = input.input_age_ms();
    c.reference_revision = input.reference_revision();
    c.source_id = input.source_id();
    c.status_code = static_cast<std::uint32_t>(input.status());
    c.ready = input.scene_transform_valid();
    c.reference = std::move(reference);
    // Two instants are kept: this one moves with every stored sample, pose_instant only when the
    // decision counted the input as progress.
    c.input_instant = now;
    c.pose_instant = d.input_at;
    c.source_table = source_table;
    c.stream_sequence = stream_sequence;
    c.revision = revision;
    c.received_at_ms = now_ms;
    c.session_id = session_id;
    return c;
}

// Takes status, age and epoch from the built snapshot, so the log shows the same values as the
// event. The epoch is already text there and needs no conversion.
std::string log_line(const std::string& entity_uid, std::uint64_t session_id, const std::string& stream_uid,
                     const model::TessnetLocalizationSnapshot& s) {
    return "entity=" + entity_uid + " session=" + std::to_string(session_id) + " stream=" + stream_uid +
           " epoch=" + s.localization_epoch + " seq=" + std::to_string(s.source_sequence) +
           " age_ms=" + std::to_string(s.input_age_ms) + " status=" + s.status + " reason=" + s.reason;
}

// The reason the localization counts as expired, or nullopt. The checks run from the broadest loss
// to the narrowest and the first match wins, so a stale pose on a lost connection is
// "disconnected". The vehicle must have a localization, since it is dereferenced at once; the
// returned views are of literals and outlive the call.
std::optional<std::string_view> expiry_candidate(const TessnetMonitorInner& inner, const model::VehicleContext& vehicle,
                                                 Instant now) {
    const LocalizationContext& context = *vehicle.localization;
    const auto found = inner.connections.find(vehicle.connection_id);
    const model::ConnectionContext* c = found == inner.connections.end() ? nullptr : &found->second;
    // A missing connection counts as session 0. A connection that came back under the same id with
    // a new session also lands here, until a sample of that session replaces the context.
    if ((c != nullptr ? c->session_id : 0) != context.session_id) return "disconnected";
    if (c == nullptr || c->state != model::ConnectionState::active || !vehicle.attached) {
        return vehicle.attached ? "disconnected" : "detached";
    }
    const auto selection = c->localization_selections.find(vehicle.entity_uid);
    // A vehicle without a selection skips both checks and can still go stale below.
    if (selection != c->localization_selections.end()) {
        if (!selection->second.accepted) return "unsupported";
        if (!c->subscribed_stream_uids.contains(selection->second.stream_uid)) return "subscription_unconfirmed";
    }
    // A mark of "unsupported" is not replaced by "stale". The caller takes nullopt as no change,
    // so the mark stays until a check above gives another reason or a new sample replaces the
    // context.
    if (context.failure_text == "unsupported") return std::nullopt;
    if (!context.is_expired(now)) return std::nullopt;
    return "stale";
}

}  // namespace

void apply_localization_payload(model::MonitorState& state, const tessnet::v2::Message& message,
                                const protocol::StreamSample& sample, projection::TelemetrySender telemetry) {
    // The lambda returns the event instead of sending it, so sending happens without the lock.
    // Each early nullopt comes before the first write to the vehicle, so a rejected sample leaves
    // its counters and context as they were.
    auto event = model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner) -> std::optional<model::TessnetTelemetrySnapshotEvent> {
            const auto key = vehicle_key_for_message(inner, message);
            if (!key) return std::nullopt;
            model::VehicleContext& vehicle = inner.vehicles.at(*key);
            const auto found = inner.connections.find(vehicle.connection_id);
            if (found == inner.connections.end()) return std::nullopt;
            const model::ConnectionContext& c = found->second;
            if (!vehicle.attached || c.state != model::ConnectionState::active) return std::nullopt;
            // Both are required: a stream the catalog no longer lists, or one whose subscription
            // is not recorded, is ignored even if the selection names it.
            if (!c.catalog_stream_uids.contains(sample.stream_uid) || !c.subscribed_stream_uids.contains(sample.stream_uid)) {
                return std::nullopt;
            }
            const auto selection = c.localization_selections.find(vehicle.entity_uid);
            if (selection == c.localization_selections.end() ||
                !selection->second.accepts(c.session_id, sample.stream_uid, sample.encoding, message.type_ref)) {
                return std::nullopt;
            }
            const std::uint8_t contract = selection->second.contract;

            // A context from another session does not count as previous, so after a reconnect the
            // sequence checks, trusted stamps and reference start over.
            const LocalizationContext* previous =
                vehicle.localization && vehicle.localization->session_id == c.session_id ? &*vehicle.localization
                                                                                         : nullptr;
            // Worked out for the first stored sample of a session and then carried along, which
            // spares the later samples up to twenty profile queries under the lock.
            const std::string_view source_table =
                previous != nullptr ? previous->source_table : source_table_for(inner, c, contract);
            // The stream sequence must rise strictly: with 12 stored, another 12 or a late 11 is
            // dropped before it is decoded. This is the transport's order; the source sequence
            // inside the payload is checked separately.
            if (previous != nullptr && sample.sequence <= previous->stream_sequence) return std::nullopt;

            const Instant now = inner.clock.steady_now();
            // Generation + 1 is the number the increment further down will assign, so the two must
            // stay in step. If the sample is dropped before that, the number is not used up.
            Input input = input_record(sample, contract, c.session_id, vehicle.localization_generation + 1, previous);
            std::optional<Decision> decision;
            if (contract == shipment_compat::kLocalizationState) {
                decision = direct_decision(input.state, previous, now);
                if (!decision) return std::nullopt;
            } else {
                // May change the status and reason of input.state, so it has to run before log_due
                // reads the status and before the context is stored.
                decision = shipment_decision(input.state, previous, now);
                // A payload that did not decode keeps the reference the stream had.
                if (!input.reference && previous != nullptr) input.reference = previous->reference;
            }

            // Must be worked out here, because previous points into vehicle.localization, which
            // the assignment below overwrites. A steady stream logs nothing; a first sample, a new
            // status or epoch, or a return from an expiry mark does.
            const bool log_due = previous == nullptr ||
                                 static_cast<std::uint32_t>(input.state.status()) != previous->status_code ||
                                 input.state.localization_epoch() != previous->localization_epoch ||
                                 previous->failure_text.has_value();

            ++vehicle.localization_generation;
            const std::uint64_t now_ms = inner.now_ms();
            // The reference is stored only for shipment contracts; the direct one has nothing to
            // compare it with and stores nullopt.
            vehicle.localization =
                stored_context(input.state, *decision, contract == shipment_compat::kLocalizationState
                                                           ? std::nullopt
                                                           : std::move(input.reference),
                               source_table, c.session_id, sample.sequence, vehicle.localization_generation, now,
                               now_ms);
            ++vehicle.local_odom_received_count;
            vehicle.record_local_odom_at(now_ms);

            // Built after the store, so the event and the log line show the new context and its
            // revision.
            auto built = model::localization_event(inner, *key, now);
            if (log_due && built.localization) {
                model::push_log(inner, "info", "localization",
                                log_line(message.channel.empty() ? vehicle.entity_uid : message.channel, c.session_id,
                                         sample.stream_uid, *built.localization));
            }
            return built;
        });
    // Sent after with_monitor_state has returned, so the sender is not called under the lock.
    if (event) telemetry.send(std::move(*event));
}

void expire_localization(model::MonitorState& state, projection::TelemetrySender telemetry) {
    // One pass under the lock gathers the events of all vehicles, all judged against the same
    // instant.
    auto events = model::with_monitor_state(state, model::kStateFatal, [&](TessnetMonitorInner& inner) {
        std::vector<model::TessnetTelemetrySnapshotEvent> out;
        const Instant now = inner.clock.steady_now();
        for (auto& [key, vehicle] : inner.vehicles) {
            if (!vehicle.localization) continue;
            const auto candidate = expiry_candidate(inner, vehicle, now);
            // Only a change of reason counts. A localization that goes stale gives one event and
            // then none on later ticks; if its vehicle is then detached, "detached" gives one
            // more. A nullopt candidate does not clear a mark, which only a new stored sample
            // does.
            if (!candidate || candidate == vehicle.localization->failure_text) continue;
            vehicle.localization->failure_text = *candidate;
            // Expiry marks and samples draw on one counter, so a vehicle's revisions keep rising:
            // a sample at 7, its expiry at 8, the next sample at 9. The mark and the revision are
            // set before the event is built, so that it carries both.
            ++vehicle.localization_generation;
            vehicle.localization->revision = vehicle.localization_generation;
            out.push_back(model::localization_event(inner, key, now));
        }
        return out;
    });
    for (auto& event : events) telemetry.send(std::move(event));
}

}  // namespace tessnet_monitor::runtime::projection_localization
