/*
 * Turns a borrowed library event into an owned Event. copy_event picks the event type by kind and,
 * for messages, goes on to message_event, which checks the family, copies the envelope and wraps
 * it in the matching event type. Texts, target names and payload bytes are all copied, so the
 * result stays valid after the library takes its view back. Views without a matching type give
 * nullopt.
 */
#include "tessnet/v2/event_copy.hpp"

#include <utility>

#include "tessnet/v2/c_text.hpp"

namespace tessnet::v2 {
namespace {

using tessnet_sys::v2::tessnet_v2_event_t;

// Kind 3 with two names gives a group with two uids; kind 4 or 9 gives a broadcast with none.
Target copy_target(const tessnet_v2_event_t& view) {
    Target target;
    switch (view.target_kind) {
        case 1: target.kind = Target::Kind::endpoint; break;
        case 2: target.kind = Target::Kind::entity; break;
        case 3: target.kind = Target::Kind::group; break;
        // 4 and every unknown kind address everyone; names that came along mean nothing.
        default: return Target::broadcast();
    }
    // A null list leaves uids empty but keeps the kind, so an entity target without names does not
    // become a broadcast.
    if (view.target_uids != nullptr) {
        target.uids.reserve(view.target_uid_count);
        for (std::size_t i = 0; i < view.target_uid_count; ++i) {
            target.uids.push_back(copy_string(view.target_uids[i]));
        }
    }
    return target;
}

Message copy_message(const tessnet_v2_event_t& view) {
    Message m;
    m.target = copy_target(view);
    m.peer_id = copy_string(view.peer_id);
    m.source_uid = copy_string(view.source_uid);
    m.channel = copy_string(view.channel);
    m.type_ref.ns = copy_string(view.type_ns);
    m.type_ref.name = copy_string(view.type_name);
    m.type_ref.major = view.type_major;
    m.type_ref.minor = view.type_minor;
    // The null check keeps pointer arithmetic off a missing payload; m.payload then stays empty.
    if (view.payload != nullptr) m.payload.assign(view.payload, view.payload + view.payload_size);
    m.session_id = view.session_id;
    m.message_id = view.message_id;
    m.correlation_id = view.correlation_id;
    m.timestamp_ms = view.timestamp_ms;
    m.ttl_ms = view.ttl_ms;
    m.operation = view.operation;
    m.qos = view.qos;
    return m;
}

std::optional<Event> message_event(const tessnet_v2_event_t& view) {
    // Checked before copying: a family the program does not handle costs nothing.
    if (view.family < 2 || view.family > 9) return std::nullopt;
    Message m = copy_message(view);
    switch (view.family) {
        case 2: return Event(event::Authority{std::move(m)});
        case 3: return Event(event::EntityDirectory{std::move(m)});
        case 4: return Event(event::Stream{std::move(m)});
        case 5: return Event(event::Action{std::move(m)});
        case 6: return Event(event::Rpc{std::move(m)});
        case 7: return Event(event::Configuration{std::move(m)});
        case 8: return Event(event::Log{std::move(m)});
        // Stands for family 9 alone, because the range check above has let only 2 to 9 through. If
        // that range is widened, a new family needs its own case or it will arrive as Media.
        default: return Event(event::Media{std::move(m)});
    }
}

}  // namespace

std::optional<Event> copy_event(const tessnet_v2_event_t& view) {
    switch (view.kind) {
        case TESSNET_V2_EVENT_MESSAGE:
            return message_event(view);
        case TESSNET_V2_EVENT_PEER_LINK:
            // The library's flags are integers; any non-zero value counts as true.
            return Event(event::PeerLink{copy_string(view.peer_id), view.link_up != 0});
        case TESSNET_V2_EVENT_SESSION:
            return Event(event::Session{copy_string(view.peer_id), view.session_id,
                                        view.session_state, view.session_auth_verified != 0});
        case TESSNET_V2_EVENT_ERROR:
            return Event(event::RuntimeError{copy_string(view.peer_id), view.error_code,
                                             copy_string(view.error_text)});
        default:
            return std::nullopt;
    }
}

}  // namespace tessnet::v2
