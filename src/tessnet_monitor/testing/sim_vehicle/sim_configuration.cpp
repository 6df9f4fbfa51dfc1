#include "tessnet_monitor/testing/sim_vehicle/sim_configuration.hpp"

#include <algorithm>

#include "tessnet/v2/configuration.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace wire = tessnet::configuration;
namespace io = tessnet::configuration_codec_io;
using Bytes = std::vector<std::uint8_t>;

template <class Write>
Bytes piece(Write write) {
    io::Writer w;
    write(w);
    return std::move(w).finish().value_or(Bytes{});
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes drop_tail(Bytes bytes) {
    bytes.resize(bytes.size() >= 2 ? bytes.size() - 2 : 0);
    return bytes;
}

// The resource-only forms: a snapshot without its overridden paths, a schema without its
// default value and advanced flag (both the last two bytes of their current forms).
Bytes legacy_snapshot(wire::ConfigSnapshot s) {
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

wire::ConfigSnapshot* find_snapshot(SimConfiguration& c, const std::string& resource, const std::string& variant) {
    for (auto& s : c.snapshots) {
        if (s.resource_id == resource && s.variant_id == variant) return &s;
    }
    return nullptr;
}

SimReply reply(std::uint8_t operation, const char* name, Bytes payload) {
    return {operation, std::string("configuration.") + name + ".response", std::move(payload)};
}

}  // namespace

std::optional<SimReply> answer_configuration(SimConfiguration& c, std::uint8_t operation, const Bytes& payload) {
    switch (operation) {
        case 1: {
            wire::ConfigResourceListResponse r{wire::ConfigStatus::Ok, "", c.listed};
            return reply(2, "resource_list", current(r));
        }
        case 3: {
            auto request = wire::ConfigResourceDescribeRequest::decode(payload);
            const std::string id = request ? request->resource_id : "";
            wire::ConfigResourceDescribeResponse r{wire::ConfigStatus::Ok, "", {}, c.fields};
            r.descriptor.id = id;
            for (const auto& d : c.listed) {
                if (d.id == id) r.descriptor = d;
            }
            if (!c.legacy) return reply(4, "resource_describe", current(r));
            Bytes out = status(r.status, r.message);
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
                s->revision = std::to_string(std::stoll("0" + s->revision) + 1);
                r.status = wire::ConfigStatus::Ok;
                r.message = "patched";
                r.snapshot = *s;
            }
            if (!c.legacy) return reply(8, "resource_patch", current(r));
            Bytes out = status(r.status, r.message);
            append(out, legacy_snapshot(r.snapshot));
            out.push_back(0);  // no candidate
            append(out, piece([&](io::Writer& w) {
                       w.list(r.errors, io::write_error);
                       io::write_effects(w, r.effects);
                   }));
            return reply(8, "resource_patch", std::move(out));
        }
        default: return std::nullopt;
    }
}

namespace {

void put_text(Bytes& out, const std::string& text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.insert(out.end(), text.begin(), text.end());
}

void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const Bytes& in, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return v;
}

}  // namespace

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
    if (payload.size() != 2 + id_length + 12) return std::nullopt;
    const std::string runtime_id(payload.begin() + 2, payload.begin() + 2 + static_cast<std::ptrdiff_t>(id_length));
    const std::uint64_t cursor = get_le(payload, 2 + id_length, 8);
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

}  // namespace tessnet_monitor::testing
