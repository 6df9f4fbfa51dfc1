/*
 * Takes a configuration reply from the message to the waiting caller. process() filters by code
 * and takes the monitor lock; handle() then finds the connection, removes the pending request,
 * lets project() decode the reply and update the connection's views, and finally records the
 * outcome and completes the waiter. Each reply kind has its own branch in project(), while
 * decoding and status handling are shared through decoded(). The pending record supplies what the
 * branches do not take from the reply, such as the variant being activated or deleted.
 */
#include "tessnet_monitor/services/configuration/projection.hpp"

#include <algorithm>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/services/configuration/diagnostics.hpp"
#include "tessnet_monitor/services/configuration/mapping.hpp"

namespace tessnet_monitor::services::configuration::projection {

namespace {

namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;
namespace types = model::types::configuration;
using model::ConnectionContext;
using model::PendingConfigurationRequest;
using model::TessnetMonitorInner;
using tessnet::v2::Message;
using types::snapshot_key;

// The source under which this handler's entries appear in the monitor log.
constexpr const char* kSource = "configuration";

// An error text, or what the reply said: its status byte and message.
struct Outcome {
    // Look at error before status: a reply that could not be decoded also carries status 0, so 0
    // means success only when error is empty.
    std::optional<std::string> error;
    std::uint8_t status = 0;
    std::string message;
};

// Shared frame of the reply branches: decodes m as Reply under the connection's layout, then calls
// project with the reply and whether its status is 0. A decoding failure returns before project
// runs, so the views stay untouched. project also runs for a non-zero status and decides itself
// what to store; a text it returns becomes the outcome's error.
template <class Reply, class Project>
Outcome decoded(const Message& m, model::ConfigurationLayout layout, Project project) {
    auto reply = diagnostics::decode_with_layout<Reply>(m, layout);
    if (!reply) return {std::move(reply.error()), 0, {}};
    const auto status = static_cast<std::uint8_t>(reply->status);
    std::optional<std::string> refused = project(*reply, status == 0);
    if (refused) return {std::move(refused), status, reply->message};
    return {std::nullopt, status, reply->message};
}

using Refusal = std::optional<std::string>;

// Picks the reply type by operation code and updates the views of c. The lambdas capture by
// reference, which holds because decoded() calls them before it returns.
Outcome project(ConnectionContext& c, const PendingConfigurationRequest& p, const Message& m) {
    const auto layout = c.configuration_layout;
    switch (m.operation) {
        case 2:
            return decoded<wire::ConfigResourceListResponse>(m, layout, [&](const auto& r, bool) -> Refusal {
                // Keyed by id: a later descriptor of the same id wins, the map keeps key order.
                std::map<std::string, types::TessnetConfigResource> resources;
                for (const auto& d : r.resources) resources.insert_or_assign(d.id, mapping::resource(d));
                c.configuration_resources = std::move(resources);
                // The views kept per resource belong to the previous list, so they go with it and
                // must be fetched again. Effects and outcome of earlier operations stay.
                c.configuration_fields.clear();
                c.configuration_snapshots.clear();
                c.configuration_candidate_snapshots.clear();
                c.configuration_variant_directories.clear();
                return std::nullopt;
            });
        case 4:
            return decoded<wire::ConfigResourceDescribeResponse>(m, layout, [&](const auto& r, bool) -> Refusal {
                // Descriptor and fields are filed under the id in the reply. A describe replaces
                // the resource's whole field list, so fields the peer no longer reports disappear.
                c.configuration_resources.insert_or_assign(r.descriptor.id, mapping::resource(r.descriptor));
                std::vector<types::TessnetConfigFieldSchema> fields;
                for (const auto& f : r.fields) fields.push_back(mapping::schema(f));
                c.configuration_fields.insert_or_assign(r.descriptor.id, std::move(fields));
                return std::nullopt;
            });
        case 6:
            return decoded<wire::ConfigResourceGetResponse>(m, layout, [&](const auto& r, bool ok) -> Refusal {
                // The check comes before the write, so a mismatching reply leaves the stored
                // snapshots as they were. It compares the resource and not the variant: the
                // snapshot is filed under the variant id the reply names, which may differ from
                // the one requested.
                if (ok && r.snapshot.resource_id != p.resource_id) {
                    return "configuration get response resource does not match request";
                }
                c.configuration_snapshots.insert_or_assign(snapshot_key(r.snapshot.resource_id, r.snapshot.variant_id),
                                                           mapping::snapshot(r.snapshot));
                return std::nullopt;
            });
        case 8:
            return decoded<wire::ConfigResourcePatchResponse>(m, layout, [&](const auto& r, bool) -> Refusal {
                const auto key = snapshot_key(r.snapshot.resource_id, r.snapshot.variant_id);
                c.configuration_snapshots.insert_or_assign(key, mapping::snapshot(r.snapshot));
                // The candidate shares the key of its snapshot. A reply without one removes the
                // old entry, which would otherwise be shown as belonging to the new snapshot.
                if (r.candidate) {
                    c.configuration_candidate_snapshots.insert_or_assign(key, mapping::snapshot(*r.candidate));
                } else {
                    c.configuration_candidate_snapshots.erase(key);
                }
                // Errors of an earlier patch are replaced, not added to. handle() empties the list
                // again when the status is 0, so these entries last for a refused patch, for
                // example status 6 ("invalid").
                c.configuration_errors.clear();
                for (const auto& e : r.errors) c.configuration_errors.push_back(mapping::field_error(e));
                c.configuration_effects = mapping::effects(r.effects);
                return std::nullopt;
            });
        case 10:
            return decoded<wire::ConfigResourceApplyResponse>(m, layout, [&](const auto& r, bool ok) -> Refusal {
                if (ok) {
                    // The applied values are the active variant's when the resource has a directory.
                    const auto directory = c.configuration_variant_directories.find(p.resource_id);
                    // apply sends its request with an empty variant in the pending record, so
                    // without a directory the lookup uses the key of the resource with no variant.
                    const std::string variant = directory != c.configuration_variant_directories.end()
                                                    ? directory->second.active_variant_id
                                                    : p.variant_id;
                    const auto snapshot = c.configuration_snapshots.find(snapshot_key(p.resource_id, variant));
                    // Only a snapshot already held is updated; the apply reply brings a revision
                    // but no values to build a new one from.
                    if (snapshot != c.configuration_snapshots.end()) snapshot->second.applied_revision = r.revision;
                }
                c.configuration_effects = mapping::effects(r.effects);
                c.configuration_outcome = mapping::outcome(r.outcome);
                return std::nullopt;
            });
        case 12:
            return decoded<variants::ConfigResourceVariantListResponse>(m, layout, [&](const auto& r, bool) -> Refusal {
                // The resource id comes from the pending request. The new directory replaces the
                // old one completely, including variants that were inserted by create or save
                // replies.
                types::TessnetConfigVariantDirectory directory{p.resource_id, r.active_variant_id, {}};
                for (const auto& v : r.variants) directory.variants.push_back(mapping::variant(v));
                c.configuration_variant_directories.insert_or_assign(p.resource_id, std::move(directory));
                return std::nullopt;
            });
        case 14:
            return decoded<variants::ConfigResourceVariantCreateResponse>(m, layout, [&](const auto& r, bool ok) -> Refusal {
                // A refused create leaves the directory alone, yet its effects are still stored
                // below.
                if (ok) upsert_variant(c, p.resource_id, r.variant);
                c.configuration_effects = mapping::effects(r.effects);
                return std::nullopt;
            });
        case 16:
            return decoded<variants::ConfigResourceVariantSaveCurrentResponse>(
                m, layout, [&](const auto& r, bool ok) -> Refusal {
                    // Saving onto an existing variant replaces its entry and moves it to the end
                    // of the directory.
                    if (ok) upsert_variant(c, p.resource_id, r.variant);
                    c.configuration_effects = mapping::effects(r.effects);
                    return std::nullopt;
                });
        case 18:
            return decoded<variants::ConfigResourceVariantActivateResponse>(
                m, layout, [&](const auto& r, bool ok) -> Refusal {
                    if (ok) {
                        const auto directory = c.configuration_variant_directories.find(p.resource_id);
                        if (directory != c.configuration_variant_directories.end()) {
                            directory->second.active_variant_id = p.variant_id;
                            // Sets the flag on the activated variant and clears it on the others
                            // in one pass, keeping the flags in step with active_variant_id.
                            for (auto& v : directory->second.variants) v.active = v.id == p.variant_id;
                        }
                        // Snapshots are keyed by resource and variant together, so the map is
                        // walked to reach those of this resource. Each learns the new active
                        // variant, but only the activated variant's own snapshot takes the applied
                        // revision: with a and b held and b activated, both name b as active and a
                        // keeps its old applied_revision.
                        for (auto& [key, snapshot] : c.configuration_snapshots) {
                            if (snapshot.resource_id != p.resource_id) continue;
                            snapshot.active_variant_id = p.variant_id;
                            if (snapshot.variant_id == p.variant_id) snapshot.applied_revision = r.revision;
                        }
                    }
                    c.configuration_effects = mapping::effects(r.effects);
                    c.configuration_outcome = mapping::outcome(r.outcome);
                    return std::nullopt;
                });
        case 20:
            return decoded<variants::ConfigResourceVariantDeleteResponse>(m, layout, [&](const auto&, bool ok) -> Refusal {
                if (!ok) return std::nullopt;
                const auto directory = c.configuration_variant_directories.find(p.resource_id);
                if (directory != c.configuration_variant_directories.end()) {
                    // The directory itself stays, even when its last variant is removed, and
                    // active_variant_id is not changed here.
                    std::erase_if(directory->second.variants,
                                  [&](const types::TessnetConfigVariant& v) { return v.id == p.variant_id; });
                }
                // The values of the deleted variant go too, both stored and candidate, so a later
                // lookup by this key finds nothing.
                const auto key = snapshot_key(p.resource_id, p.variant_id);
                c.configuration_snapshots.erase(key);
                c.configuration_candidate_snapshots.erase(key);
                return std::nullopt;
            });
        // process() and the comparison in handle() stop other codes earlier; this branch gives the
        // switch a defined result for them.
        default: return {"configuration response operation is not a reply", 0, {}};
    }
}

// Runs with the monitor state locked. The two early returns concern replies that nobody waits for:
// they log an error and complete nothing. Once a pending record is taken, each path leads to the
// completion at the end.
void handle(TessnetMonitorInner& inner, const Message& m) {
    const auto connection_id = runtime::connection_id_for_message(inner, m);
    if (!connection_id) {
        const std::string text = "unmatched configuration response session=" + std::to_string(m.session_id) +
                                 " source=" + m.source_uid;
        inner.last_error = text;
        model::push_log(inner, "error", kSource, text);
        return;
    }
    auto found = inner.connections.find(*connection_id);
    std::optional<PendingConfigurationRequest> pending;
    if (found != inner.connections.end()) {
        auto entry = found->second.pending_configuration.find(m.correlation_id);
        if (entry != found->second.pending_configuration.end()) {
            // The record is taken out before the reply is looked at, so a request is completed
            // from here at most once. A second reply with the same correlation id ends in the
            // error below, and a later time-out no longer finds the record.
            pending.emplace(std::move(entry->second));
            found->second.pending_configuration.erase(entry);
        }
    }
    if (!pending) {
        const std::string text = "configuration response has no pending request connection=" + *connection_id +
                                 " correlation=" + std::to_string(m.correlation_id);
        inner.last_error = text;
        model::push_log(inner, "error", kSource, text);
        return;
    }

    // found is valid here: pending can only be filled from an existing connection.
    ConnectionContext& c = found->second;
    Outcome outcome;
    // A reply of the wrong kind uses up the request but changes no view; the waiter gets this text
    // as its error.
    if (pending->expected_reply_operation != m.operation) {
        outcome.error = "configuration response operation mismatch: expected " +
                        std::to_string(pending->expected_reply_operation) + ", received " +
                        std::to_string(m.operation);
    } else {
        outcome = project(c, *pending, m);
        // With an error the peer's status is not reported, and result_code below stays empty.
        if (outcome.error) outcome.status = 0;
    }
    if (outcome.status == 0 && !outcome.error) c.configuration_errors.clear();

    // The first good get reply settles what layout the peer speaks.
    if (m.operation == 6 && !outcome.error && outcome.status == 0 &&
        c.configuration_layout == model::ConfigurationLayout::unverified) {
        // The payload has already been decoded under the unverified layout, so this second pass
        // only asks whether the current decoder alone accepts it. If it does not, the peer is
        // taken as legacy. Later replies skip this step, as the layout is no longer unverified.
        c.configuration_layout = wire::ConfigResourceGetResponse::decode(m.payload)
                                     ? model::ConfigurationLayout::current
                                     : model::ConfigurationLayout::legacy;
    }

    // The looked-up optional is a temporary, but its name views a literal from the operation
    // table, so the view stays valid afterwards.
    const std::string_view name = operation_of_reply(m.operation) ? operation_of_reply(m.operation)->name : "";
    std::string status_text;
    std::string level;
    std::string detail;
    std::optional<std::uint16_t> result_code;
    if (outcome.error) {
        status_text = "configuration error";
        level = "error";
        detail = *outcome.error;
    } else {
        // Example: operation 8 with status 5 gives "patch conflict" at level "warn", and the
        // waiter receives "configuration conflict: " followed by the peer's message.
        status_text = std::string(name) + " " + std::string(status_name(outcome.status));
        level = outcome.status == 0 ? "info" : "warn";
        detail = outcome.message;
        result_code = outcome.status;
    }
    c.configuration_status = status_text + ": " + detail;
    // A refusal by the peer counts as the connection's last error just like a local failure; a
    // later good reply clears it. The monitor-wide last_error is not touched on this path.
    if (level == "info") {
        c.last_error.reset();
    } else {
        c.last_error = detail;
    }
    model::push_log(inner, level, kSource, status_text + ": " + detail);
    model::TessnetMonitorEventEntry event;
    event.event_type = "configuration";
    event.summary = status_text;
    event.detail = detail;
    event.correlation_id = m.correlation_id;
    event.result_code = result_code;
    event.timestamp_ms = inner.now_ms();
    model::push_event(inner, std::move(event));

    model::ReplyOr<model::Acknowledged> reply = model::Acknowledged{};
    if (outcome.error) {
        reply = model::ReplyError{*outcome.error};
    } else if (outcome.status != 0) {
        reply = model::ReplyError{"configuration " + std::string(status_name(outcome.status)) + ": " +
                                  outcome.message};
    }
    // Completed after the writes above, so the snapshot that send() takes for its caller is read
    // from a state that already holds this reply.
    inner.complete(std::move(pending->completion), std::move(reply));
}

}  // namespace

// The code is checked before the lock is taken, so messages that are not replies do not wait for
// the monitor state.
void process(model::MonitorState& state, const Message& message) {
    if (!operation_of_reply(message.operation)) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { handle(inner, message); });
}

// Used for create and save replies. Erasing by id before appending keeps ids unique: b put into
// [a, b, c] gives [a, c, b]. The directory's active_variant_id is left as it is, even if the
// descriptor is flagged active.
void upsert_variant(ConnectionContext& connection, const std::string& resource_id,
                    const tessnet::configuration::ConfigVariantDescriptor& variant) {
    // An existing directory is kept as it is; a missing one starts with no active variant until a
    // list or activate reply names one.
    auto [directory, inserted] = connection.configuration_variant_directories.try_emplace(
        resource_id, types::TessnetConfigVariantDirectory{resource_id, "", {}});
    (void)inserted;
    auto& list = directory->second.variants;
    std::erase_if(list, [&](const types::TessnetConfigVariant& v) { return v.id == variant.id; });
    list.push_back(mapping::variant(variant));
}

}  // namespace tessnet_monitor::services::configuration::projection
