/*
 * Takes one visual sample from the router to the console in three stages. A look-up under the lock
 * finds the stream's owner and copies out what the rest needs, the sample is then checked and
 * turned into an event, and a second hold of the lock stores a shortened preview. Only a stored
 * sample is broadcast, so a sample that loses a race is neither kept nor sent.
 */
#include "tessnet_monitor/runtime/projection_visual.hpp"

#include <optional>
#include <string>

#include "tessnet_monitor/model/topics/visual_sample.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/projection_dynamic.hpp"
#include "tessnet_monitor/runtime/visual_point_cloud.hpp"

namespace tessnet_monitor::runtime::projection_visual {

namespace {

using model::TessnetMonitorInner;
using model::TessnetVisualSampleSnapshot;

// What the first look under the lock found for the sample.
struct Binding {
    // These are copies, because nothing that points into the state may be used once the lock is
    // released.
    std::string connection_id;
    std::string vehicle_key;
    std::uint64_t session_id = 0;
    std::string visual_role;
    std::string topic_name;
    std::optional<TessnetVisualSampleSnapshot> stored;  // without its payload buffer's bytes copied
};

// Gives nothing unless the message has a connection, the stream is bound, the bound entity has an
// attached vehicle there and the sequence is acceptable. The caller must hold the lock.
std::optional<Binding> look_up(TessnetMonitorInner& inner, const tessnet::v2::Message& message,
                               const protocol::StreamSample& sample) {
    const auto id = connection_id_for_message(inner, message);
    if (!id) return std::nullopt;
    const auto& c = inner.connections.at(*id);
    const auto binding = c.visual_stream_bindings.find(sample.stream_uid);
    if (binding == c.visual_stream_bindings.end()) return std::nullopt;
    const model::VehicleContext* owner = nullptr;
    // The binding names the owner by entity uid while the map is keyed by vehicle key, so the
    // vehicles are searched one by one. The connection id is compared too, as another connection
    // may have an entity of the same name.
    for (const auto& [key, vehicle] : inner.vehicles) {
        if (vehicle.connection_id == *id && vehicle.entity_uid == binding->second.owner_entity_uid && vehicle.attached) {
            owner = &vehicle;
            break;
        }
    }
    if (owner == nullptr) return std::nullopt;
    const auto stored = c.visual_samples.find(sample.stream_uid);
    const TessnetVisualSampleSnapshot* previous = stored == c.visual_samples.end() ? nullptr : &stored->second;
    if (!model::visual_sequence_accepted(previous, sample.sequence)) return std::nullopt;
    Binding out{*id, owner->vehicle_key, c.session_id, binding->second.visual_role,
                projection_dynamic::dynamic_topic_name(c.stream_topic_names, sample), std::nullopt};
    if (previous != nullptr) out.stored = *previous;  // shares the stored buffer, copies no bytes
    return out;
}

}  // namespace

void apply_visual_sample(model::MonitorState& state, const tessnet::v2::Message& message,
                         protocol::StreamSample sample, VisualSender visual) {
    // Size and kind need no state, so unusable samples are turned away before the lock is taken.
    if (sample.data.size() > model::kMaxVisualPayloadBytes) return;
    if (!model::visual_kind(sample.metadata)) return;
    auto binding = model::with_monitor_state(
        state, [&](TessnetMonitorInner& inner) -> std::optional<std::pair<Binding, std::uint64_t>> {
            auto found = look_up(inner, message, sample);
            if (!found) return std::nullopt;
            // The time is read through the state's clock in the same hold of the lock, since inner
            // cannot be used later.
            return std::pair<Binding, std::uint64_t>(std::move(*found), inner.now_ms());
        });
    if (!binding) return;
    Binding& found = binding->first;
    const std::uint64_t now_ms = binding->second;

    // The check reads the sample's own metadata, before the record takes it.
    const model::VisualFrameCheck check = visual_point_cloud::frame_check(sample.metadata);
    // Points into binding, which therefore has to outlive the call below. It is null for the first
    // sample of a stream.
    const TessnetVisualSampleSnapshot* stored = found.stored ? &*found.stored : nullptr;
    auto event_form = model::accept_visual_sample(
        std::move(sample), {found.topic_name, found.visual_role, stored, &check, now_ms});
    if (!event_form) return;
    // Has to be made while the event form is still whole, because the send at the end moves it
    // away.
    TessnetVisualSampleSnapshot preview = model::stored_visual_sample(*event_form);

    const bool kept = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        return store_preview_locked(inner, found.connection_id, found.session_id, std::move(preview));
    });
    if (!kept) return;
    // Runs after the lock is released, and is the last use of found, so its strings can be moved.
    visual.send(model::TessnetVisualSampleEvent{std::move(found.connection_id), std::move(found.vehicle_key),
                                                found.session_id, std::move(*event_form)});
}

bool store_preview_locked(TessnetMonitorInner& inner, const std::string& connection_id, std::uint64_t session_id,
                          TessnetVisualSampleSnapshot preview) {
    auto c = inner.connections.find(connection_id);
    // A reconnect reuses the connection id: a sample of the old session stays out of it.
    if (c == inner.connections.end() || c->second.session_id != session_id) return false;
    auto& samples = c->second.visual_samples;
    const auto now_stored = samples.find(preview.stream_uid);
    // Another sample of the stream may have been stored since the first look.
    if (!model::visual_sequence_accepted(now_stored == samples.end() ? nullptr : &now_stored->second,
                                         preview.sequence)) {
        return false;
    }
    // The key needs its own copy: the preview that holds it is moved in the same call.
    const std::string uid = preview.stream_uid;
    samples.insert_or_assign(uid, std::move(preview));
    return true;
}

}  // namespace tessnet_monitor::runtime::projection_visual
