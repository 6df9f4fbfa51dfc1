/*
 * Decodes action updates and authority statuses first, then finds the vehicle concerned and
 * changes its stored state inside one with_monitor_state call. An action's record is keyed by
 * correlation id and is reached by three routes: a local send, an update from the vehicle, and a
 * time-out that ends what is still "sent". An authority status consumes the pending request it
 * answers, is written into one lease, and then the vehicle's overall state is recomputed from its
 * leases.
 */
#include "tessnet_monitor/runtime/feedback_handler.hpp"

#include <limits>

#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"
#include "tessnet_monitor/model/saturating.hpp"
#include "tessnet_monitor/model/snapshot/authority_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/authority_publishing.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::feedback_handler {

namespace {

using model::TessnetMonitorInner;

constexpr std::uint8_t kActionUpdate = 2;
constexpr std::uint8_t kAuthorityStatus = 4;

// The first `limit_bytes` of `text`, never cutting a UTF-8 sequence in two.
std::string utf8_prefix(const std::string& text, std::size_t limit_bytes) {
    if (text.size() <= limit_bytes) return text;
    // The text is longer than the limit here, so text[end] exists and is the first byte dropped.
    // While it is a continuation byte, the cut lies inside a character and moves back. With a
    // limit of 1024 and a three-byte character starting at byte 1023, end goes from 1024 to 1023
    // and the whole character is left out.
    std::size_t end = limit_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Drops the vehicle's action states beyond the bound, the one updated longest ago first,
// never `newest`.
void bound_action_states(model::VehicleContext& vehicle, std::uint64_t newest) {
    auto& states = vehicle.action_states;
    while (states.size() > kActionStatesPerVehicle) {
        auto victim = states.end();
        for (auto it = states.begin(); it != states.end(); ++it) {
            if (it->first == newest) continue;
            // The strict comparison gives a tie to the entry met first.
            if (victim == states.end() || it->second.updated_at_ms < victim->second.updated_at_ms) victim = it;
        }
        // Reached when `newest` is the one entry left; there is nothing to erase, and erasing
        // end() would be undefined.
        if (victim == states.end()) return;
        states.erase(victim);
    }
}

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The vehicle whose lease the status writes, and the operation of the request it answers
// (none for a status that answers no pending request).
struct Addressee {
    std::string vehicle_key;
    std::optional<std::uint8_t> answered_action;
};

// Tries the connection's pending requests, then the vehicle's leases. A pending id whose scope or
// entity differs yields nothing at once, and its request stays pending for the real answer. The
// connection must exist, since at() throws otherwise.
std::optional<Addressee> addressee(TessnetMonitorInner& inner, const std::string& connection_id,
                                   const tessnet::v2::Message& message, const protocol::AuthorityStatus& status) {
    auto& connection = inner.connections.at(connection_id);
    const auto pending = connection.pending_authority.find(message.correlation_id);
    if (pending != connection.pending_authority.end()) {
        const model::PendingAuthorityRequest& request = pending->second;
        const bool matches =
            request.scope == status.scope && (message.channel.empty() || request.entity_uid == message.channel);
        if (!matches) return std::nullopt;
        // Copied out before the erase, which destroys what `request` refers to. A second status
        // under the same id then takes the unsolicited way below.
        Addressee out{request.vehicle_key, request.action};
        connection.pending_authority.erase(pending);
        return out;
    }
    // Unsolicited: only the vehicle that last asked under this id, attributed as any message
    // is (one naming no entity belongs to a connection's only vehicle).
    const auto key = vehicle_key_for_message(inner, message);
    if (!key) return std::nullopt;
    for (const auto& [scope, lease] : inner.vehicles.at(*key).authority_leases) {
        // The id alone decides the match: the status may name a different scope from the lease
        // found here, and the lease written is the one for the status's own scope.
        if (lease.last_correlation_id == message.correlation_id) return Addressee{*key, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

const char* action_phase_text(std::uint8_t phase) {
    static constexpr const char* texts[] = {"received", "accepted", "running", "succeeded",
                                            "failed",   "cancelled", "expired"};
    // Phases count from 1, so 4 reads texts[3], "succeeded"; the range check keeps 0 and 8 from
    // indexing outside the table.
    return phase >= 1 && phase <= 7 ? texts[phase - 1] : "unknown";
}

void apply_authority_status(model::AuthorityLease& lease, const protocol::AuthorityStatus& status,
                            std::uint64_t correlation_id, std::uint64_t now_ms,
                            std::chrono::steady_clock::time_point now) {
    lease.state = upper_ascii(status.state);
    lease.lease_ttl_ms = status.lease_ms;
    lease.reason_code = status.reason_code;
    lease.detail = status.detail;
    lease.pending = false;
    lease.last_correlation_id = correlation_id;
    // A nonzero reason makes even a "CONTROLLER" status a failure, so reason 11 ends in the last
    // branch.
    const bool controller = lease.state == "CONTROLLER" && status.reason_code == 0;
    if (controller && status.lease_ms > 0) {
        // A lease of 300000 ms renews 150000 ms from now and expires 300000 ms from now. The
        // saturating sums keep a late expiry from wrapping round to an early one.
        const std::uint64_t half_ms = status.lease_ms / 2;
        lease.granted_at_ms = now_ms;
        lease.renew_at_ms = saturating_add(now_ms, half_ms);
        lease.expires_at_ms = saturating_add(now_ms, status.lease_ms);
        lease.renew_at = now + std::chrono::milliseconds(half_ms);
        lease.expires_at = now + std::chrono::milliseconds(status.lease_ms);
        lease.retry_not_before = now;
        lease.failure_count = 0;
        lease.requires_revalidation = false;
    } else if (controller) {
        // With no lease time there is nothing to compute from, so the renewal, expiry and retry
        // times and the failure count stay as they were.
        lease.requires_revalidation = false;
    } else {
        lease.requires_revalidation = true;
        lease.count_failure();
    }
}

void process_action(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (message.operation != kActionUpdate || message.type_ref.name != "action_update") return;
    const auto update = protocol::decode_action_update(message.payload);
    // Checked before the state is entered, so an invalid update leaves neither a record nor an
    // event; progress 100 passes and 101 does not.
    if (!update || update->state < 1 || update->state > 7 || update->progress > 100) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const std::uint64_t now_ms = inner.now_ms();
        const std::string phase = action_phase_text(update->state);
        const std::string detail = utf8_prefix(update->detail, kActionDetailBytesLimit);
        std::string kind = "action";
        if (const auto key = vehicle_key_for_message(inner, message)) {
            model::VehicleContext& vehicle = inner.vehicles.at(*key);
            if (const auto label = vehicle.action_labels.find(message.correlation_id);
                label != vehicle.action_labels.end()) {
                kind = label->second;
            }
            // Overwriting a "sent" record takes the action out of reach of expire_unanswered, and
            // the new time makes it the last candidate for eviction.
            vehicle.action_states.insert_or_assign(
                message.correlation_id,
                model::types::operations::events::TessnetActionStateSnapshot{
                    message.correlation_id, kind, phase, update->code, update->progress, detail, now_ms});
            bound_action_states(vehicle, message.correlation_id);
            // States 4 to 7 end an action. The ids must agree before the control is dropped, so
            // the end of an older action does not stop a newer one.
            const bool final_phase = update->state >= 4;
            if (final_phase && vehicle.continuous_control &&
                vehicle.continuous_control->correlation_id == message.correlation_id) {
                vehicle.continuous_control.reset();
            }
        }
        // Built outside the vehicle lookup: an update that belongs to no vehicle still leaves an
        // event, with the kind "action".
        model::TessnetMonitorEventEntry entry;
        entry.event_type = "action";
        entry.summary = kind;
        entry.timestamp_ms = now_ms;
        entry.correlation_id = message.correlation_id;
        entry.command_phase = phase;
        entry.result_code = update->code;
        entry.progress_percent = update->progress;
        entry.detail = detail;
        model::push_event(inner, std::move(entry));
    });
}

void record_sent(model::VehicleContext& vehicle, std::uint64_t root_action_id, const std::string& kind,
                 std::uint64_t now_ms) {
    // try_emplace leaves an existing entry alone, so an update that came before this call keeps
    // its phase and time.
    vehicle.action_states.try_emplace(
        root_action_id,
        model::types::operations::events::TessnetActionStateSnapshot{root_action_id, kind, "sent", 0, 0, "", now_ms});
    // Sends count against the same bound as updates: a vehicle that never answers must not
    // collect one state per command.
    bound_action_states(vehicle, root_action_id);
}

std::size_t expire_unanswered(TessnetMonitorInner& inner) {
    const std::uint64_t now_ms = inner.now_ms();
    std::size_t ended = 0;
    for (auto& [key, vehicle] : inner.vehicles) {
        for (auto& [id, action] : vehicle.action_states) {
            // The end of the wait counts as expired: an action sent at 1000 ms is skipped at 8999
            // and ends at 9000. Changing the phase below makes later calls pass over it.
            if (action.phase != "sent" || now_ms < action.updated_at_ms + kActionUpdateWaitMs) continue;
            action.phase = "expired";
            action.detail = kActionUpdateTimedOutText;
            action.updated_at_ms = now_ms;
            ++ended;
            if (vehicle.continuous_control && vehicle.continuous_control->correlation_id == id) {
                vehicle.continuous_control.reset();
            }
            model::TessnetMonitorEventEntry entry;
            entry.event_type = "action";
            entry.summary = action.command_kind;
            entry.timestamp_ms = now_ms;
            entry.correlation_id = id;
            entry.command_phase = action.phase;
            entry.detail = action.detail;
            model::push_event(inner, std::move(entry));
        }
    }
    return ended;
}

void process_authority(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (message.operation != kAuthorityStatus || message.type_ref.name != "authority.status") return;
    const auto status = protocol::decode_authority_status(message.payload);
    if (!status) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        const auto to = addressee(inner, *connection_id, message, *status);
        if (!to) return;
        // The key may come from a pending request and the vehicle may no longer be stored, hence
        // find() and not at().
        const auto found = inner.vehicles.find(to->vehicle_key);
        if (found == inner.vehicles.end()) return;
        model::VehicleContext& vehicle = found->second;
        const auto now = inner.clock.steady_now();
        auto [slot, created] = vehicle.authority_leases.try_emplace(status->scope, model::AuthorityLease{});
        // Only a newly inserted slot is replaced, so an existing lease keeps its failure count and
        // times until the status is applied.
        if (created) slot->second = model::AuthorityLease::create(status->scope, now);
        model::AuthorityLease& lease = slot->second;
        apply_authority_status(lease, *status, message.correlation_id, inner.now_ms(), now);
        if (to->answered_action) lease.last_operation = authority_publishing::operation_name(*to->answered_action);
        // Must follow the lease write, because the aggregate is taken over the leases. The active
        // key is cleared only when it names this vehicle, so a refusal here does not unseat
        // another controller.
        vehicle.authority_state = std::string(model::aggregate_authority_state(vehicle, now));
        if (vehicle.authority_state == "CONTROLLER") {
            inner.active_authority_vehicle_key = vehicle.vehicle_key;
        } else if (inner.active_authority_vehicle_key == vehicle.vehicle_key) {
            inner.active_authority_vehicle_key.reset();
        }
    });
}

}  // namespace tessnet_monitor::runtime::feedback_handler
