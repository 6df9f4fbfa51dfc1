/*
 * Answers questions about a connection from the monitor state: whether its session negotiated a
 * profile, and what its topic catalog says of a topic. Catalog lookups go through `descriptor`
 * under the monitor lock and fall back to a default when the topic is not listed, while the
 * profile question goes to the runtime after the lock is released.
 */
#include "tessnet_monitor/actions/topics.hpp"

#include <memory>

#include "tessnet/v2/runtime.hpp"

namespace tessnet_monitor::actions {

namespace {

using model::TessnetMonitorInner;

// Null for an unknown connection, a catalog not yet received or an unlisted topic. The pointer
// leads into `inner`, so use it only while the lock is held.
const model::TessnetTopicDescriptor* descriptor(const TessnetMonitorInner& inner, const std::string& connection_id,
                                                const std::string& topic) {
    const auto connection = inner.connections.find(connection_id);
    if (connection == inner.connections.end() || !connection->second.topic_list) return nullptr;
    for (const auto& d : connection->second.topic_list->topics) {
        if (d.name == topic) return &d;
    }
    return nullptr;
}

}  // namespace

model::ReplyOr<model::Acknowledged> require_profile(model::MonitorState& state, const std::string& connection_id,
                                                    const std::string& profile_id) {
    struct Ask {
        std::shared_ptr<tessnet::v2::Runtime> runtime;
        tessnet::v2::Peer peer;
        std::uint64_t session_id = 0;
    };
    auto ask = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<Ask> {
        const auto connection = inner.connections.find(connection_id);
        if (connection == inner.connections.end()) {
            return model::ReplyError{"unknown TessNet connection: " + connection_id};
        }
        if (!inner.resources.runtime) return model::ReplyError{"TessNet runtime stopped"};
        // Copied out so the runtime outlives the lock; the connection's state is not checked here.
        return Ask{inner.resources.runtime, connection->second.peer, connection->second.session_id};
    });
    if (auto* error = std::get_if<model::ReplyError>(&ask)) return std::move(*error);
    const Ask& a = std::get<Ask>(ask);
    if (a.runtime->session_has_profile(a.peer, a.session_id, profile_id, 1)) return model::Acknowledged{};
    return model::ReplyError{"remote session did not negotiate " + profile_id + "@1"};
}

std::string topic_type_name(model::MonitorState& state, const std::string& connection_id, const std::string& topic) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto* d = descriptor(inner, connection_id, topic);
        return d ? d->type_name : std::string("unknown");
    });
}

bool topic_requires_visual(model::MonitorState& state, const std::string& connection_id, const std::string& topic) {
    const auto from_catalog = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> std::optional<bool> {
        const auto* d = descriptor(inner, connection_id, topic);
        if (!d) return std::nullopt;
        if ((d->stream_class && d->stream_class->starts_with("visual.")) ||
            (d->visual_role && d->visual_role->starts_with("scene.")) || d->visual_kind) {
            return true;
        }
        // No visual mark means undecided, not false, so the name still counts: a listed
        // "visual.map" without marks gives true, an unmarked "lidar" false.
        return std::nullopt;
    });
    return from_catalog.value_or(topic.starts_with("visual."));
}

}  // namespace tessnet_monitor::actions
