/*
 * Plays the vehicle's side of the configuration and runtime-log services on in-memory state. A
 * request comes in as an operation number and a payload; an answer carries the next number, a
 * reply name and the encoded bytes. Calls share `SimConfiguration`: a patch raises a snapshot's
 * revision and notes what the change requires, and a later apply takes that note. Schemes are
 * snapshots under a variant id, listed per resource in a directory that names the active one. With
 * `legacy` set, describe, get and patch answer in the resource-only layout.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_configuration.hpp"

#include <algorithm>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;
namespace io = tessnet::configuration_codec_io;
using Bytes = std::vector<std::uint8_t>;

template <class Write>
Bytes piece(Write write) {
    io::Writer w;
    write(w);
    return std::move(w).finish().value_or(Bytes{});
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A piece shorter than two bytes becomes empty; without the check the unsigned subtraction would
// wrap to a huge size.
Bytes drop_tail(Bytes bytes) {
    bytes.resize(bytes.size() >= 2 ? bytes.size() - 2 : 0);
    return bytes;
}

// The resource-only forms: a snapshot without its overridden paths, a schema without its
// default value and advanced flag (both the last two bytes of their current forms).
Bytes legacy_snapshot(wire::ConfigSnapshot s) {
    // Emptied first, so that the two bytes cut off are just the empty list and no path's text is
    // split. The argument is a copy, so the stored snapshot keeps its paths.
    s.user_overridden_paths.clear();
    return drop_tail(piece([&](io::Writer& w) { io::write_snapshot(w, s); }));
}

Bytes legacy_schema(wire::ConfigFieldSchema f) {
    f.default_value.reset();
    f.advanced = false;
    return drop_tail(piece([&](io::Writer& w) { io::write_schema(w, f); }));
}

Bytes status(wire::ConfigStatus s, const std::string& message) {
    return piece([&](io::Writer& w) { io::write_status(w, s, message); });
}

template <class Message>
Bytes current(const Message& m) {
    auto bytes = m.encode();
    return bytes ? std::move(*bytes) : Bytes{};
}

// A snapshot is keyed by resource and variant together, with an empty variant for the plain one.
// The pointer leads into `c.snapshots`, so do not keep it across an insertion or removal there.
wire::ConfigSnapshot* find_snapshot(SimConfiguration& c, const std::string& resource, const std::string& variant) {
    for (auto& s : c.snapshots) {
        if (s.resource_id == resource && s.variant_id == variant) return &s;
    }
    return nullptr;
}

SimReply reply(std::uint8_t operation, const char* name, Bytes payload) {
    return {operation, std::string("configuration.") + name + ".response", std::move(payload)};
}

SimVariantDirectory* find_directory(SimConfiguration& c, const std::string& resource) {
    for (auto& d : c.directories) {
        if (d.resource_id == resource) return &d;
    }
    return nullptr;
}

const wire::ConfigResourceDescriptor* find_listed(const SimConfiguration& c, const std::string& resource) {
    for (const auto& d : c.listed) {
        if (d.id == resource) return &d;
    }
    return nullptr;
}

// A resource with its own field list is searched in that list only: a path missing there is not
// looked up in the shared `c.fields`.
const wire::ConfigFieldSchema* find_field(const SimConfiguration& c, const std::string& resource, const std::string& path) {
    const auto own = c.fields_by_resource.find(resource);
    const auto& fields = own != c.fields_by_resource.end() ? own->second : c.fields;
    for (const auto& f : fields) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The leading zero gives `stoll` a digit to read in every case: an empty revision counts as 0 and
// gives 1, 7 gives 8, and a non-numeric one such as `r1` is read as 0 and gives 1.
std::string next_revision(const std::string& revision) {
    return std::to_string(std::stoll("0" + revision) + 1);
}

// What the vehicle must do before a change takes effect: the most demanding field's policy.
wire::ConfigRequirement requirement_of(wire::ConfigUpdatePolicy policy) {
    // None is what lets an apply report Applied instead of a scheduled restart. A policy without a
    // case of its own asks for manual action.
    switch (policy) {
        case wire::ConfigUpdatePolicy::HotReload: return wire::ConfigRequirement::None;
        case wire::ConfigUpdatePolicy::ComponentRestart: return wire::ConfigRequirement::ComponentRestart;
        case wire::ConfigUpdatePolicy::EndpointRestart: return wire::ConfigRequirement::EndpointRestart;
        case wire::ConfigUpdatePolicy::DeviceReboot: return wire::ConfigRequirement::DeviceReboot;
        default: return wire::ConfigRequirement::Manual;
    }
}

// The snapshot an apply or an activation works on: the active scheme's, else the plain one.
wire::ConfigSnapshot* applied_snapshot(SimConfiguration& c, const std::string& resource) {
    // If the directory names an active scheme that has no snapshot, the result is null; the plain
    // snapshot does not stand in for it.
    const auto* directory = find_directory(c, resource);
    const std::string variant = directory ? directory->active_variant_id : "";
    return find_snapshot(c, resource, variant);
}

// Ids and revisions stay as they were, so the caller must set the target's revisions itself.
void set_values(wire::ConfigSnapshot& s, const wire::ConfigSnapshot& from) {
    s.values = from.values;
    s.user_overridden_paths = from.user_overridden_paths;
}

std::optional<SimReply> answer_variants(SimConfiguration& c, std::uint8_t operation, const Bytes& payload);

}  // namespace

// A payload that does not decode is still answered: get, patch and apply treat it as a resource
// not found. Each of them starts from that failure reply and replaces it once a check or the
// change itself decides otherwise.
std::optional<SimReply> answer_configuration(SimConfiguration& c, std::uint8_t operation, const Bytes& payload) {
    switch (operation) {
        case 1: {
            wire::ConfigResourceListResponse r{wire::ConfigStatus::Ok, "", c.listed};
            return reply(2, "resource_list", current(r));
        }
        case 3: {
            auto request = wire::ConfigResourceDescribeRequest::decode(payload);
            const std::string id = request ? request->resource_id : "";
            const auto own = c.fields_by_resource.find(id);
            wire::ConfigResourceDescribeResponse r{wire::ConfigStatus::Ok, "", {},
                                                   own != c.fields_by_resource.end() ? own->second : c.fields};
            // An id that is not listed still gets an Ok reply, with a descriptor that holds just
            // the id; the loop replaces it for a listed one.
            r.descriptor.id = id;
            for (const auto& d : c.listed) {
                if (d.id == id) r.descriptor = d;
            }
            if (!c.legacy) return reply(4, "resource_describe", current(r));
            Bytes out = status(r.status, r.message);
            // The field count takes two bytes, the low one first and the high one zero, so this
            // form holds up to 255 fields. The schemas are encoded one at a time because each has
            // its own tail to cut.
            append(out, piece([&](io::Writer& w) {
                       io::write_descriptor(w, r.descriptor);
                       w.u8(static_cast<std::uint8_t>(r.fields.size())).u8(0);
                   }));
            for (const auto& f : r.fields) append(out, legacy_schema(f));
            return reply(4, "resource_describe", std::move(out));
        }
        case 5: {
            auto request = wire::ConfigResourceGetRequest::decode(payload);
            wire::ConfigResourceGetResponse r{wire::ConfigStatus::NotFound, "no such resource", {}};
            if (request) {
                if (const auto* s = find_snapshot(c, request->resource_id, request->variant_id)) {
                    r = {wire::ConfigStatus::Ok, "", *s};
                }
            }
            if (!c.legacy) return reply(6, "resource_get", current(r));
            Bytes out = status(r.status, r.message);
            append(out, legacy_snapshot(r.snapshot));
            return reply(6, "resource_get", std::move(out));
        }
        case 7: {
            auto request = wire::ConfigResourcePatchRequest::decode(payload);
            wire::ConfigResourcePatchResponse r;
            r.status = wire::ConfigStatus::NotFound;
            r.message = "no such resource";
            auto* s = request ? find_snapshot(c, request->resource_id, request->variant_id) : nullptr;
            if (s != nullptr) {
                // Plays a second editor who changes the same path just before this patch. With the
                // snapshot at revision 1 and 1 expected, a listed path raises it to 2, so the
                // check below answers Conflict. The path is then off the list, so a retry that
                // expects 2 goes through and makes it 3. This must run before the comparison.
                for (const auto& update : request->updates) {
                    if (c.concurrent_edit_paths.erase(update.path) > 0) s->revision = next_revision(s->revision);
                }
            }
            if (s != nullptr && s->revision != request->expected_revision) {
                r.status = wire::ConfigStatus::Conflict;
                r.message = "stale";
                r.snapshot = *s;
            } else if (s != nullptr) {
                for (const auto& update : request->updates) {
                    auto same = std::find_if(s->values.begin(), s->values.end(),
                                             [&](const auto& v) { return v.path == update.path; });
                    if (same != s->values.end()) {
                        same->value = update.value;
                    } else {
                        s->values.push_back(update);
                    }
                }
                s->revision = next_revision(s->revision);
                const auto* listed = find_listed(c, request->resource_id);
                // Where no apply can follow, the patch is in effect at once; otherwise the applied
                // revision lags behind until operation 9.
                if (listed != nullptr && !listed->apply_supported) s->applied_revision = s->revision;
                for (const auto& update : request->updates) {
                    if (const auto* field = find_field(c, request->resource_id, update.path)) {
                        // The most demanding field wins, which relies on the enumerators rising in
                        // that order: a hot-reload and a component-restart field in one patch ask
                        // for ComponentRestart. A path without a schema is stored all the same but
                        // adds no requirement.
                        r.effects.requirement = std::max(r.effects.requirement, requirement_of(field->update_policy));
                    }
                    auto& overridden = s->user_overridden_paths;
                    // Removing the path first keeps it from being listed twice when it is patched
                    // again. An update to Unset then leaves it out, so it no longer counts as
                    // overridden.
                    std::erase(overridden, update.path);
                    if (!std::holds_alternative<wire::Unset>(update.value)) overridden.push_back(update.path);
                }
                // Requirements gather over several patches until an apply takes them: a restart
                // asked for by one patch survives a later hot-reload patch. The separator keeps
                // pairs such as `ab`, `c` and `a`, `bc` from sharing a key, and the apply must
                // build its key the same way.
                auto& pending = c.pending[s->resource_id + '\x1f' + s->variant_id];
                pending = std::max(pending, r.effects.requirement);
                r.status = wire::ConfigStatus::Ok;
                r.message = "patched";
                r.snapshot = *s;
            }
            if (!c.legacy) return reply(8, "resource_patch", current(r));
            // The snapshot sits in the middle of this reply, so its tail cannot be cut from the
            // encoded whole; the parts are written one after another instead.
            Bytes out = status(r.status, r.message);
            append(out, legacy_snapshot(r.snapshot));
            out.push_back(0);  // no candidate
            append(out, piece([&](io::Writer& w) {
                       w.list(r.errors, io::write_error);
                       io::write_effects(w, r.effects);
                   }));
            return reply(8, "resource_patch", std::move(out));
        }
        case 9: {
            auto request = wire::ConfigResourceApplyRequest::decode(payload);
            wire::ConfigResourceApplyResponse r{wire::ConfigStatus::NotFound, "no such resource", "",
                                                wire::ConfigApplyOutcome::Failed, {}};
            auto* s = request ? applied_snapshot(c, request->resource_id) : nullptr;
            const auto* listed = request ? find_listed(c, request->resource_id) : nullptr;
            if (s != nullptr && listed != nullptr && !listed->apply_supported) {
                r = {wire::ConfigStatus::Unsupported, "apply is not supported", s->applied_revision,
                     wire::ConfigApplyOutcome::Failed, {}};
            } else if (s != nullptr && s->revision != request->expected_revision) {
                r = {wire::ConfigStatus::Conflict, "stale revision", s->applied_revision, wire::ConfigApplyOutcome::Failed, {}};
            } else if (s != nullptr) {
                // The requirement is taken out of `pending`, so a second apply without a patch in
                // between does not report the same restart again.
                r.effects.requirement = c.pending[s->resource_id + '\x1f' + s->variant_id];
                c.pending.erase(s->resource_id + '\x1f' + s->variant_id);
                s->applied_revision = s->revision;
                if (s->variant_id != "") {
                    // An applied scheme is also copied to the plain snapshot, revision included,
                    // so that a get without a variant returns what is in effect: a scheme applied
                    // at revision 2 makes the plain one 2 as well, whatever it was before.
                    if (auto* plain = find_snapshot(c, request->resource_id, "")) {
                        set_values(*plain, *s);
                        plain->applied_revision = plain->revision = s->revision;
                    }
                }
                r.status = wire::ConfigStatus::Ok;
                r.message = "applied";
                r.revision = s->applied_revision;
                r.outcome = r.effects.requirement == wire::ConfigRequirement::None ? wire::ConfigApplyOutcome::Applied
                                                                                   : wire::ConfigApplyOutcome::RestartScheduled;
                if (r.effects.requirement != wire::ConfigRequirement::None) r.effects.affected_components = {request->resource_id};
            }
            return reply(10, "resource_apply", current(r));
        }
        default: return answer_variants(c, operation, payload);
    }
}

namespace {

std::optional<SimReply> answer_variants(SimConfiguration& c, std::uint8_t operation, const Bytes& payload) {
    using Status = wire::ConfigStatus;
    switch (operation) {
        case 11: {
            auto request = variants::ConfigResourceVariantListRequest::decode(payload);
            variants::ConfigResourceVariantListResponse r{Status::NotFound, "no schemes", "", {}};
            if (const auto* d = request ? find_directory(c, request->resource_id) : nullptr) {
                r = {Status::Ok, "", d->active_variant_id, d->variants};
                // Works on the reply's copy. A patch raises the revision of the snapshot but not
                // of its directory entry, so the list takes it from the snapshot; a scheme without
                // one shows the entry's.
                for (auto& v : r.variants) {
                    v.active = v.id == d->active_variant_id;
                    if (const auto* s = find_snapshot(c, d->resource_id, v.id)) v.revision = s->revision;
                }
            }
            return reply(12, "variant_list", current(r));
        }
        case 13:
        case 15: {
            // Create and save-current both copy the active values into a scheme.
            std::string resource;
            std::string variant;
            std::string expected_active;
            std::optional<std::string> expected_variant;
            if (operation == 13) {
                auto request = variants::ConfigResourceVariantCreateRequest::decode(payload);
                if (request) resource = request->resource_id, variant = request->variant_id,
                             expected_active = request->expected_active_revision;
            } else {
                auto request = variants::ConfigResourceVariantSaveCurrentRequest::decode(payload);
                if (request) resource = request->resource_id, variant = request->variant_id,
                             expected_active = request->expected_active_revision,
                             expected_variant = request->expected_variant_revision;
            }
            auto* d = find_directory(c, resource);
            auto* active = applied_snapshot(c, resource);
            // Without a directory this is an empty iterator that must not be compared, which is
            // why the first branch below tests `d` before later ones look at `known`.
            auto known = d ? std::find_if(d->variants.begin(), d->variants.end(), [&](const auto& v) { return v.id == variant; })
                           : std::vector<wire::ConfigVariantDescriptor>::iterator{};
            variants::ConfigResourceVariantCreateResponse r{Status::NotFound, "no such resource", {}, {}};
            if (d == nullptr || active == nullptr) {
            } else if (variant.empty()) {
                r.status = Status::Invalid, r.message = "a scheme needs a name";
            } else if (active->revision != expected_active) {
                r.status = Status::Conflict, r.message = "stale active revision";
            } else if (operation == 13 && known != d->variants.end()) {
                r.status = Status::Conflict, r.message = "the scheme exists";
            } else if (operation == 15 && known == d->variants.end()) {
                r.status = Status::NotFound, r.message = "no such scheme";
            } else if (operation == 15 && !known->mutable_variant) {
                r.status = Status::Invalid, r.message = "the scheme is read-only";
            } else if (operation == 15 && find_snapshot(c, resource, variant) != nullptr &&
                       *expected_variant != find_snapshot(c, resource, variant)->revision) {
                r.status = Status::Conflict, r.message = "stale scheme revision";
            } else {
                auto* target = find_snapshot(c, resource, variant);
                if (target == nullptr) {
                    // The revision starts so that the step below makes it 1. Adding to a vector
                    // may move its elements: `active` points into `c.snapshots` and is looked up
                    // again, and `known` points into `d->variants` and is set anew. The active id
                    // is passed on unchanged, so a new scheme is not activated.
                    c.snapshots.push_back({resource, "0", "", variant, d->active_variant_id, {}, {}});
                    target = &c.snapshots.back();
                    active = applied_snapshot(c, resource);
                    d->variants.push_back({variant, variant, "", 0, false, true});
                    known = std::prev(d->variants.end());
                }
                set_values(*target, *active);
                target->revision = target->applied_revision = next_revision(target->revision);
                known->revision = target->revision;
                r = {Status::Ok, "saved", *known, {}};
            }
            if (operation == 13) return reply(14, "variant_create", current(r));
            variants::ConfigResourceVariantSaveCurrentResponse saved{r.status, r.message, r.variant, r.effects};
            return reply(16, "variant_save_current", current(saved));
        }
        case 17: {
            auto request = variants::ConfigResourceVariantActivateRequest::decode(payload);
            auto* d = request ? find_directory(c, request->resource_id) : nullptr;
            auto* active = d ? applied_snapshot(c, d->resource_id) : nullptr;
            // An empty variant id asks to leave the schemes, so nothing is looked up for it, and a
            // null here is an error just for a named scheme.
            auto* chosen = d && !request->variant_id.empty() ? find_snapshot(c, d->resource_id, request->variant_id) : nullptr;
            variants::ConfigResourceVariantActivateResponse r{Status::NotFound, "no schemes", "", wire::ConfigApplyOutcome::Failed, {}};
            if (d == nullptr) {
            } else if (!request->variant_id.empty() && chosen == nullptr) {
                r.message = "no such scheme";
            } else if (!d->active_variant_id.empty() && active != nullptr && active->revision != request->expected_active_revision) {
                // Reached only while a scheme is active: a switch from the plain settings ignores
                // the expected revision.
                r.status = Status::Conflict, r.message = "stale active revision";
            } else {
                d->active_variant_id = request->variant_id;
                // The plain snapshot stands for what is in effect: it takes the chosen scheme's
                // values but counts up from its own revision. With the maintenance set as first
                // made, activating `lab` leaves that scheme at 1 and answers with 2. Leaving the
                // schemes keeps the values and clears the overridden paths.
                if (auto* plain = find_snapshot(c, d->resource_id, "")) {
                    if (chosen != nullptr) set_values(*plain, *chosen);
                    else plain->user_overridden_paths.clear();
                    plain->revision = plain->applied_revision = next_revision(plain->revision);
                    r.revision = plain->revision;
                }
                // The snapshots of a resource each repeat the active id, so they must follow the
                // directory, or a get would name the scheme left behind.
                for (auto& s : c.snapshots) {
                    if (s.resource_id == d->resource_id) s.active_variant_id = d->active_variant_id;
                }
                r.status = Status::Ok, r.message = "activated";
                r.outcome = wire::ConfigApplyOutcome::RestartScheduled;
                r.effects = {wire::ConfigRequirement::ComponentRestart, {d->resource_id}, false};
            }
            return reply(18, "variant_activate", current(r));
        }
        case 19: {
            auto request = variants::ConfigResourceVariantDeleteRequest::decode(payload);
            auto* d = request ? find_directory(c, request->resource_id) : nullptr;
            variants::ConfigResourceVariantDeleteResponse r{Status::NotFound, "no such scheme"};
            auto known = d ? std::find_if(d->variants.begin(), d->variants.end(), [&](const auto& v) { return v.id == request->variant_id; })
                           : std::vector<wire::ConfigVariantDescriptor>::iterator{};
            const auto* s = d ? find_snapshot(c, d->resource_id, request->variant_id) : nullptr;
            if (d == nullptr || known == d->variants.end()) {
            } else if (known->id == d->active_variant_id) {
                r = {Status::Invalid, "the active scheme cannot be deleted"};
            } else if (!known->mutable_variant) {
                r = {Status::Invalid, "the scheme is read-only"};
            } else if (s != nullptr && s->revision != request->expected_revision) {
                r = {Status::Conflict, "stale scheme revision"};
            } else {
                // Copied before the erase, which ends the entry that `known->id` belongs to. Both
                // ids are needed to drop the snapshot, since another resource may have a scheme of
                // the same name.
                const std::string resource = d->resource_id;
                const std::string variant = known->id;
                d->variants.erase(known);
                std::erase_if(c.snapshots, [&](const auto& x) { return x.resource_id == resource && x.variant_id == variant; });
                r = {Status::Ok, "deleted"};
            }
            return reply(20, "variant_delete", current(r));
        }
        default: return std::nullopt;
    }
}

}  // namespace

namespace {

// Two length bytes, the low one first, then the text: 300 bytes begin with 0x2C 0x01. A text must
// be at most 65535 bytes for its length to fit.
void put_text(Bytes& out, const std::string& text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.insert(out.end(), text.begin(), text.end());
}

void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check, so the caller must have made sure that `at + width` bytes are there. The
// cast comes before the shift because an `int` has no room for the upper bytes of a 64-bit value.
std::uint64_t get_le(const Bytes& in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return v;
}

}  // namespace

// Unlike the configuration calls, a read with a malformed payload gets no answer at all, while an
// unknown runtime gets one that says so.
std::optional<SimReply> answer_runtime_log(const std::vector<SimRuntimeLog>& logs, std::uint8_t operation,
                                           const Bytes& payload) {
    if (operation == 1) {
        Bytes out{1};
        put_text(out, "");
        out.push_back(static_cast<std::uint8_t>(logs.size()));
        out.push_back(0);
        for (const auto& log : logs) {
            put_text(out, log.runtime_id);
            put_text(out, log.feature_name);
            put_text(out, log.feature_name);  // title
            put_text(out, "running");
            put_u64(out, 1000);
            put_u64(out, 0);
            out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0});  // no exit code, no attributes
            put_text(out, "");
        }
        return SimReply{2, "log.list.response", std::move(out)};
    }
    if (operation != 3 || payload.size() < 2) return std::nullopt;
    const std::size_t id_length = get_le(payload, 0, 2);
    // After the id come exactly 12 bytes, the 8-byte cursor and the 4-byte limit. With a 5-byte id
    // the payload is 19 bytes, the cursor starts at 7 and the limit at 15. This must come before
    // those reads, which do not check the size.
    if (payload.size() != 2 + id_length + 12) return std::nullopt;
    const std::string runtime_id(payload.begin() + 2, payload.begin() + 2 + static_cast<std::ptrdiff_t>(id_length));
    const std::uint64_t cursor = get_le(payload, 2 + id_length, 8);
    // Capped at what the two-byte length in `put_text` can express, however much the request asks
    // for.
    const std::uint64_t max_bytes = std::min<std::uint64_t>(get_le(payload, 10 + id_length, 4), 0xFFFF);
    const auto log = std::find_if(logs.begin(), logs.end(), [&](const auto& l) { return l.runtime_id == runtime_id; });
    Bytes out;
    if (log == logs.end()) {
        out.push_back(0);
        put_text(out, "unknown runtime");
        put_text(out, runtime_id);
        put_text(out, "");
        put_u64(out, cursor);
        out.insert(out.end(), {0, 0});
        return SimReply{4, "log.read.response", std::move(out)};
    }
    // A cursor past the end is pulled back to it and reads nothing. For a text of 100000 bytes and
    // a limit of 70000, the first read returns 65535 bytes and 65535 as the next cursor; the
    // second returns the remaining 34465 and cursor 100000.
    const std::size_t from = std::min<std::size_t>(cursor, log->text.size());
    const std::size_t length = std::min<std::size_t>(max_bytes, log->text.size() - from);
    out.push_back(1);
    put_text(out, "");
    put_text(out, runtime_id);
    put_text(out, log->text.substr(from, length));
    put_u64(out, from + length);
    out.push_back(from + length < log->text.size() ? 1 : 0);  // more to read
    out.push_back(from + length == log->text.size() ? 1 : 0);
    return SimReply{4, "log.read.response", std::move(out)};
}

namespace {

wire::ConfigFieldSchema field(std::string path, std::string title, wire::ConfigValueType type, wire::ConfigUpdatePolicy policy,
                              std::string group) {
    wire::ConfigFieldSchema f;
    f.path = std::move(path);
    f.title = std::move(title);
    f.value_type = type;
    f.update_policy = policy;
    f.group_path = std::move(group);
    return f;
}

// Starts at revision 1 with no overridden paths, so the first patch makes it 2.
wire::ConfigSnapshot values(std::string resource, std::string variant, std::string active, std::vector<wire::ConfigFieldValue> v) {
    return {std::move(resource), "1", "1", std::move(variant), std::move(active), std::move(v), {}};
}

}  // namespace

// A start state in which the planner alone has schemes, with `field` active, and the other two
// resources have just a plain snapshot. The resource strings must agree across the parts, as
// fields, snapshots and directories are looked up by them.
SimConfiguration maintenance_configuration() {
    using Type = wire::ConfigValueType;
    using Policy = wire::ConfigUpdatePolicy;
    const std::string planner = "vantor.params.vantor_uav_planner";
    const std::string control = "vantor.params.uav_control";
    const std::string environment = "vantor.env.device";
    SimConfiguration c;
    c.listed = {{planner, "受管参数：UAV planner", "", true, true, true, true},
                {control, "Managed parameters: UAV control", "", true, true, true, false},
                {environment, "Device environment", "", true, true, false, false}};

    auto focal = field("grid_map.depth_fx", "Depth focal length x", Type::Text, Policy::HotReload, "grid_map");
    focal.default_value = wire::ConfigValue{std::string("auto")};
    auto speed = field("planner.max_speed", "Maximum speed", Type::Double, Policy::ComponentRestart, "planner");
    speed.minimum = 0.5;
    speed.maximum = 20.0;
    speed.unit = "m/s";
    c.fields_by_resource[planner] = {focal, speed};
    auto tilt = field("control.max_tilt_deg", "Maximum tilt", Type::Double, Policy::HotReload, "control");
    tilt.unit = "deg";
    c.fields_by_resource[control] = {tilt};
    c.fields_by_resource[environment] = {field("network.hostname", "Host name", Type::Text, Policy::HotReload, "network")};

    const std::vector<wire::ConfigFieldValue> planned{{"grid_map.depth_fx", std::string("auto")}, {"planner.max_speed", 5.0}};
    // The planner's four snapshots hold equal values and name the same active scheme as the
    // directory below. Each scheme listed there needs a snapshot here, or activating it would
    // answer that there is no such scheme.
    c.snapshots = {values(planner, "", "field", planned),          values(planner, "standard", "field", planned),
                   values(planner, "field", "field", planned),     values(planner, "lab", "field", planned),
                   values(control, "", "", {{"control.max_tilt_deg", 30.0}}),
                   values(environment, "", "", {{"network.hostname", std::string("sim-host")}})};
    c.directories = {{planner,
                      "field",
                      {{"standard", "标准", "1", 0, false, false}, {"field", "外场", "1", 0, true, true}, {"lab", "实验室", "1", 0, false, true}}}};
    return c;
}

}  // namespace tessnet_monitor::testing
