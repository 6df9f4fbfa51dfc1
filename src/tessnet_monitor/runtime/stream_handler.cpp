/*
 * Sorts stream messages by operation number, decodes them and hands subscription statuses and
 * samples on to their own handlers, while catalogs are applied here. A catalog goes through two
 * phases. Under the state lock the connection's stream tables are rebuilt from the sorted list and
 * the work still to do is gathered in a FollowUp. After the lock is released the events are sent
 * and the subscriptions requested, since those calls take the state themselves. The order inside
 * the locked phase matters, because the old visual bindings must be read before they are replaced
 * and the selections filled before they are queried.
 */
#include "tessnet_monitor/runtime/stream_handler.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "tessnet_monitor/model/topics/topic_catalog.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/stream_sample.hpp"
#include "tessnet_monitor/runtime/stream_subscription_handler.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet_monitor/shipment_compat/selection.hpp"

namespace tessnet_monitor::runtime::stream_handler {

namespace {

using model::TessnetMonitorInner;

constexpr std::uint8_t kCatalogReply = 2;
constexpr std::uint8_t kSample = 4;
constexpr std::uint8_t kSubscriptionStatus = 6;
constexpr std::string_view kFormationSuffix = ".formation_state";
constexpr std::string_view kUnsupported = "unsupported";

// The minor version is not compared, so every 2.x type of that name passes.
bool core_type_named(const tessnet::v2::TypeRef& type, std::string_view name) {
    return type.ns == "tessnet.core" && type.major == 2 && type.name == name;
}

// A missing key and a blank value both give nullopt, so callers need one test; " uav1 " gives
// "uav1".
std::optional<std::string> non_blank_trimmed(const protocol::TextMap& metadata, const char* key) {
    const auto value = model::metadata_value(metadata, key);
    if (!value) return std::nullopt;
    const std::string_view trimmed = ::vantor::text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Which streams are bound once the limit is reached depends on the order of the input, so the
// caller sorts by uid first.
std::map<std::string, model::VisualStreamBinding> visual_bindings(std::span<const protocol::StreamDescriptor> streams) {
    std::map<std::string, model::VisualStreamBinding> out;
    for (const auto& d : streams) {
        auto owner = non_blank_trimmed(d.metadata, "owner.entity_uid");
        auto role = non_blank_trimmed(d.metadata, "visual.role");
        if (!owner || !role) continue;
        // When full, only new uids are turned away; a repeated uid that is already bound still
        // replaces its binding, so its last usable entry wins.
        if (!out.contains(d.stream_uid) && out.size() == model::kVisualStreamsPerConnection) continue;
        out.insert_or_assign(d.stream_uid, model::VisualStreamBinding{*owner, *role});
    }
    return out;
}

// A vehicle without an acceptable localization stream is told once that its localization
// is unsupported; later catalogs say nothing while that stays so.
bool mark_unsupported(TessnetMonitorInner& inner, model::VehicleContext& vehicle, std::uint64_t session_id,
                      std::uint64_t now_ms) {
    // The result tells the caller whether anything changed and thus whether an event is due.
    if (vehicle.localization && vehicle.localization->failure_text == kUnsupported) return false;
    // Raised before it is copied into revision below, so the changed localization carries a new
    // number.
    ++vehicle.localization_generation;
    // An existing localization keeps its pose and source; just the failure text and the revision
    // change. Without one, an empty context is made to carry the failure.
    if (!vehicle.localization) {
        model::LocalizationContext context;
        const auto now = inner.clock.steady_now();
        context.input_instant = now;
        context.pose_instant = now;
        context.source_table = "unknown";
        context.stream_sequence = 0;
        context.received_at_ms = now_ms;
        context.session_id = session_id;
        vehicle.localization = std::move(context);
    }
    vehicle.localization->failure_text = kUnsupported;
    vehicle.localization->revision = vehicle.localization_generation;
    return true;
}

// What the locked phase hands to the unlocked one. With applied left false the catalog had no
// effect and nothing follows.
struct FollowUp {
    bool applied = false;
    bool host_system = false;
    std::vector<std::string> attached_entities;
    std::vector<model::TessnetTelemetrySnapshotEvent> events;
};

}  // namespace

std::map<std::string, tessnet::v2::TypeRef> formation_stream_types(std::span<const protocol::StreamDescriptor> streams) {
    std::map<std::string, tessnet::v2::TypeRef> out;
    // Holds rejected uids too. After the second listing erased a uid, a third would enter it again
    // if out alone were asked.
    std::set<std::string> seen;
    for (const auto& d : streams) {
        if (!seen.insert(d.stream_uid).second) {
            out.erase(d.stream_uid);
            continue;
        }
        const std::string& uid = d.stream_uid;
        // At least one character must precede the suffix of 16, so a uid shorter than 17 names no
        // entity.
        if (uid.size() < kFormationSuffix.size() + 1 || !uid.ends_with(kFormationSuffix)) continue;
        const std::string entity = uid.substr(0, uid.size() - kFormationSuffix.size());
        const auto& t = d.type_ref;
        const bool known_version = t.minor == 7 || t.minor == 10 || t.minor == 16;
        if (d.encoding != "protobuf" || t.ns != "com.kestrane.vantor" || t.major != 2 || !known_version ||
            t.name != "FormationState") {
            continue;
        }
        const auto owner = model::metadata_value(d.metadata, "owner.entity_uid");
        // A missing owner is accepted, but one that is present must match exactly, without
        // trimming: "uav3.formation_state" owned by "uav9" is left out.
        if (owner && *owner != entity) continue;
        out.emplace(uid, t);
    }
    return out;
}

void apply_stream_catalog(model::MonitorState& state, const tessnet::v2::Message& message,
                          protocol::StreamCatalog catalog, const OutwardSenders& senders) {
    auto& streams = catalog.streams;
    // Sorts the catalog in place, so the topic list below sees the same order. Being stable, it
    // keeps repeated uids in message order, which decides the winning visual binding.
    std::stable_sort(streams.begin(), streams.end(),
                     [](const auto& a, const auto& b) { return a.stream_uid < b.stream_uid; });

    std::string connection_id;
    FollowUp follow = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        FollowUp f;
        const std::uint64_t now_ms = inner.now_ms();
        const auto id = connection_id_for_message(inner, message);
        if (!id) return f;
        connection_id = *id;
        auto& c = inner.connections.at(*id);
        // Tested before the in-flight flag is cleared, so a connection that is not active keeps
        // its request mark.
        if (c.state != model::ConnectionState::active) return f;
        c.catalog_request_in_flight = false;

        // Collected before the bindings are replaced below; afterwards a stream that left the
        // catalog could no longer be recognised. Samples count too, as they can outlive their
        // binding.
        std::set<std::string> known_visual;
        for (const auto& [uid, binding] : c.visual_stream_bindings) known_visual.insert(uid);
        for (const auto& [uid, sample] : c.visual_samples) known_visual.insert(uid);

        c.catalog_stream_uids.clear();
        for (const auto& d : streams) c.catalog_stream_uids.insert(d.stream_uid);
        c.formation_stream_types = formation_stream_types(streams);
        c.visual_stream_bindings = visual_bindings(streams);

        for (const std::string& uid : known_visual) {
            if (c.visual_stream_bindings.contains(uid)) {
                c.visual_streams_missing_since_ms.erase(uid);
            } else {
                // emplace leaves an existing entry alone, so the time of the first absence stands
                // however many catalogs follow.
                c.visual_streams_missing_since_ms.emplace(uid, now_ms);
            }
        }
        std::erase_if(c.visual_streams_missing_since_ms, [&](const auto& entry) {
            // A clock that went back gives age 0 instead of a huge unsigned difference that would
            // drop the sample at once. At 2999 ms the sample stays, at 3000 ms it goes.
            const std::uint64_t age_ms = now_ms > entry.second ? now_ms - entry.second : 0;
            if (age_ms < kVisualStreamRetentionMs) return false;
            c.visual_samples.erase(entry.first);
            return true;
        });

        std::erase_if(c.subscribed_stream_uids, [&](const std::string& uid) { return !c.catalog_stream_uids.contains(uid); });

        model::TessnetTopicListSnapshot topics = model::topic_list_snapshot(catalog, now_ms);
        // Inverted twice so that one uid remains for each name: with a.scan and b.scan both called
        // "/scan", the later b.scan replaces a.scan.
        std::map<std::string, std::string> uid_by_name;
        for (const auto& topic : topics.topics) uid_by_name.insert_or_assign(topic.name, topic.stream_uid);
        c.stream_topic_names.clear();
        for (const auto& [name, uid] : uid_by_name) c.stream_topic_names.emplace(uid, name);
        c.topic_list = std::move(topics);

        f.host_system = c.catalog_stream_uids.contains(c.endpoint_uid + ".host_system");

        for (auto& [key, vehicle] : inner.vehicles) {
            if (vehicle.connection_id != *id) continue;
            auto selection = c.localization_selections.find(vehicle.entity_uid);
            // A selection lasts for one session. Within it the choice is refreshed against the new
            // catalog; after a session change it is made afresh.
            if (selection == c.localization_selections.end() || selection->second.session_id != c.session_id) {
                c.localization_selections.insert_or_assign(vehicle.entity_uid,
                                                           shipment_compat::select(c.session_id, vehicle.entity_uid, streams));
            } else {
                shipment_compat::refresh(selection->second, vehicle.entity_uid, streams);
            }
        }
        const auto steady_now = inner.clock.steady_now();
        for (auto& [key, vehicle] : inner.vehicles) {
            if (vehicle.connection_id != *id) continue;
            // The loop above left an entry for each vehicle of this connection, so at() finds one.
            if (c.localization_selections.at(vehicle.entity_uid).accepted) continue;
            if (mark_unsupported(inner, vehicle, c.session_id, now_ms)) {
                f.events.push_back(model::localization_event(inner, key, steady_now));
            }
        }
        // Uids are copied because the vehicles may change once the lock is released.
        for (const auto& [key, vehicle] : inner.vehicles) {
            if (vehicle.connection_id == *id && vehicle.attached) f.attached_entities.push_back(vehicle.entity_uid);
        }
        f.applied = true;
        return f;
    });
    if (!follow.applied) return;
    auto telemetry = senders.telemetry;  // a send without receivers is no error
    for (auto& event : follow.events) telemetry.send(std::move(event));

    const bool still_there = model::with_monitor_state(
        state, [&](TessnetMonitorInner& inner) { return connection_id_for_message(inner, message).has_value(); });
    // Every result is dropped: the next catalog asks again for what failed (a connection
    // that went meanwhile fails each of them at once).
    if (still_there) (void)endpoint_business::subscribe_relocalization(state, connection_id);
    if (follow.host_system) (void)subscribe_host_system(state, connection_id);
    for (const std::string& entity_uid : follow.attached_entities) {
        (void)subscribe_standard_streams(state, connection_id, entity_uid);
    }
}

void process_stream(model::MonitorState& state, const tessnet::v2::Message& message, const OutwardSenders& senders) {
    switch (message.operation) {
        case kCatalogReply: {
            if (!core_type_named(message.type_ref, "stream_catalog")) return;
            auto catalog = protocol::decode_stream_catalog(message.payload);
            if (!catalog) return;
            apply_stream_catalog(state, message, std::move(*catalog), senders);
            return;
        }
        case kSubscriptionStatus:
            if (!core_type_named(message.type_ref, "stream.subscription_status")) return;
            stream_subscription_handler::process(state, message);
            return;
        // No type name is checked here: samples carry the type of their content, and the message
        // is passed along with it.
        case kSample: {
            auto sample = protocol::decode_stream_sample(message.payload);
            if (sample) stream_sample::process_stream_sample(state, message, std::move(*sample), senders);
            return;
        }
        default:
            return;
    }
}

}  // namespace tessnet_monitor::runtime::stream_handler
