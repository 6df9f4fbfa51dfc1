/*
 * Ends the wait for a media reply and stores camera catalogs, each inside one hold of the monitor
 * state. A reply is matched to its pending record by connection and correlation id, the record is
 * taken out, and the checks that follow decide whether its completion gets the payload or an error
 * text.
 */
#include "tessnet_monitor/runtime/media/media_handler.hpp"

#include "tessnet_monitor/runtime/media/media_publishing.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::media_handler {

namespace {

using model::TessnetMonitorInner;

std::string mismatch_text(const model::PendingMediaRequest& pending, std::uint8_t family,
                          const tessnet::v2::Message& m) {
    return "media response mismatch: expected family=" + std::to_string(pending.expected_family) +
           " operation=" + std::to_string(pending.expected_operation) + " type=" + pending.expected_type_name +
           ", received family=" + std::to_string(family) + " operation=" + std::to_string(m.operation) +
           " type=" + m.type_ref.name;
}

}  // namespace

void process_response(model::MonitorState& state, const tessnet::v2::Message& m, std::uint8_t family) {
    if (m.type_ref.ns != media_publishing::kMediaProfile || m.type_ref.major != 1) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, m);
        if (!connection_id) return;
        // The correlation id repeats the message id of the request, under which
        // publish_media_request stored the record.
        const auto found = inner.pending_media.find({*connection_id, m.correlation_id});
        if (found == inner.pending_media.end()) return;
        // Move the record out before the erase, which destroys the map's element. As it goes
        // before the checks, a wrong reply also uses up the request: a second reply with the same
        // id finds nothing.
        model::PendingMediaRequest pending = std::move(found->second);
        inner.pending_media.erase(found);
        using Reply = model::ReplyOr<model::PayloadBytes>;
        if (family != pending.expected_family || m.operation != pending.expected_operation ||
            m.type_ref.name != pending.expected_type_name) {
            inner.complete(std::move(pending.completion), Reply(model::ReplyError{mismatch_text(pending, family, m)}));
            return;
        }
        // The vehicle may have gone or changed connection while the request was under way. If it
        // was asked over connection "a" and now belongs to "b", a reply arriving on "a" completes
        // with an error.
        const auto vehicle = inner.vehicles.find(pending.vehicle_key);
        if (vehicle == inner.vehicles.end() || vehicle->second.connection_id != *connection_id) {
            inner.complete(std::move(pending.completion),
                           Reply(model::ReplyError{"media response belongs to a stale vehicle connection"}));
            return;
        }
        inner.complete(std::move(pending.completion), Reply(m.payload));
    });
}

void apply_camera_catalog(model::MonitorState& state, const tessnet::v2::Message& message,
                          const org::tessnet::media::v1::CameraCatalogSnapshot& catalog) {
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        // Convert first: an invalid catalog returns here, with the vehicle's previous catalog and
        // operation error both left as they were.
        auto snapshot = model::types::media::camera_catalog_snapshot(catalog, inner.now_ms());
        if (!snapshot) return;
        const auto key = vehicle_key_for_message(inner, message);
        if (!key) return;
        const auto vehicle = inner.vehicles.find(*key);
        if (vehicle == inner.vehicles.end()) return;
        vehicle->second.camera.catalog = std::move(snapshot).value();
        vehicle->second.camera.operation_error.reset();
    });
}

}  // namespace tessnet_monitor::runtime::media_handler
