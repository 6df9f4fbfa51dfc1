/*
 * Renders a received request as a single JSON object, with the envelope first and the decoded
 * payload under "fields". The payload is tried as a registered profile message, then as a
 * configuration request; each decoder returns nothing when it does not apply, and an empty object
 * stands in when both do. ordered_json keeps the keys in the order they are added.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_request_record.hpp"

#include <memory>
#include <variant>

#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet/v2/configuration.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace wire = tessnet::configuration;
using nlohmann::ordered_json;

// The visitor handles each alternative at compile time: Unset becomes JSON null, and the rest
// convert by their own type.
ordered_json value_json(const wire::ConfigValue& value) {
    return std::visit(
        [](const auto& v) -> ordered_json {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, wire::Unset>) {
                return nullptr;
            } else {
                return v;
            }
        },
        value);
}

std::optional<ordered_json> profile_fields(const SimRequest& request) {
    const auto* descriptor = tessnet::profiles::find_profile_message(request.type_ref.ns, request.type_ref.major,
                                                                     request.type_ref.name);
    if (descriptor == nullptr) return std::nullopt;
    // The factory owns the prototype; the message made by New() belongs to the caller, hence the
    // unique_ptr.
    const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    if (prototype == nullptr) return std::nullopt;
    std::unique_ptr<google::protobuf::Message> message(prototype->New());
    if (!message->ParseFromArray(request.payload.data(), static_cast<int>(request.payload.size()))) {
        return std::nullopt;
    }
    google::protobuf::util::JsonPrintOptions options;
    // Without this, fields at their default, such as a 0 or false, would be missing from the
    // record.
    options.always_print_primitive_fields = true;
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(*message, &text, options).ok()) return std::nullopt;
    return ordered_json::parse(text, nullptr, false);
}

std::optional<ordered_json> configuration_fields(const SimRequest& request) {
    if (request.family != 7) return std::nullopt;
    if (request.operation == 7) {
        auto patch = wire::ConfigResourcePatchRequest::decode(request.payload);
        if (!patch) return std::nullopt;
        ordered_json updates = ordered_json::array();
        // Each inner list is two name-value pairs, which nlohmann reads as an object, so an entry
        // looks like {"path":"a","value":1}.
        for (const auto& u : patch->updates) updates.push_back({{"path", u.path}, {"value", value_json(u.value)}});
        return ordered_json{{"resourceId", patch->resource_id},
                            {"variantId", patch->variant_id},
                            {"expectedRevision", patch->expected_revision},
                            {"updates", std::move(updates)},
                            {"validateOnly", patch->validate_only}};
    }
    if (request.operation == 9) {
        auto apply = wire::ConfigResourceApplyRequest::decode(request.payload);
        if (!apply) return std::nullopt;
        return ordered_json{{"resourceId", apply->resource_id}, {"expectedRevision", apply->expected_revision}};
    }
    return std::nullopt;
}

}  // namespace

std::string sim_request_record(const SimRequest& request) {
    ordered_json record;
    record["type"] = request.type_ref.name;
    record["namespace"] = request.type_ref.ns;
    record["family"] = request.family;
    record["operation"] = request.operation;
    if (request.family == 5) {
        // The cancel test comes first, so operation 3 with a nonzero correlation id is still
        // "cancel"; any other operation is "renewal" with a nonzero id and "goal" with 0.
        record["action"] = request.operation == 3 ? "cancel" : request.correlation_id != 0 ? "renewal" : "goal";
    }
    record["correlationId"] = request.correlation_id;
    record["target"] = request.target.uids;
    auto fields = profile_fields(request);
    if (!fields) fields = configuration_fields(request);
    record["fields"] = fields ? std::move(*fields) : ordered_json::object();
    // Indent -1 keeps the record on one line. The replace handler puts a replacement character
    // where a string is not valid UTF-8, where the default handler would throw.
    return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tessnet_monitor::testing
