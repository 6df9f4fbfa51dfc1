/*
 * Reads a request in stages and builds the answer for one that was refused. parse_request stops at
 * the first failing stage, and its error goes, with the same bytes, to parse_error_response, which
 * picks the response code from the error's kind and message.
 */
#include "ble/protocol/device.hpp"

namespace vantor::ble::protocol {

Result<CommandRequest> parse_request(std::string_view bytes) {
    auto wire = record::from_body<WireCommandRequest>(bytes);
    if (!wire) return ProtocolError::bad_json(wire.error().positioned_message());
    WireCommandRequest& request = wire.value();
    if (request.v != kProtocolVersion) {
        return ProtocolError::bad_request("unsupported protocol version: " + request.v);
    }
    auto payload = CommandPayload::from_wire(request.cmd, request.args);
    if (!payload) return payload.error();
    return CommandRequest{std::move(request.id), std::move(payload).value(), std::move(request.v)};
}

std::optional<CommandResponse> parse_error_response(std::string_view bytes, const ProtocolError& error) {
    // Parsed again as plain JSON, since a request that failed as a record may still hold a usable
    // id: {"id":"r","cmd":5} is answered to "r", without a cmd.
    auto value = record::parse_json(bytes);
    if (!value || !value.value().is_object()) return std::nullopt;
    const nlohmann::ordered_json& request = value.value();
    const auto id = request.find("id");
    if (id == request.end() || !id->is_string()) return std::nullopt;

    CommandResponse response;
    response.id = id->get<std::string>();
    if (const auto cmd = request.find("cmd"); cmd != request.end() && cmd->is_string()) {
        response.cmd = cmd->get<std::string>();
    }
    response.ok = false;
    if (error.kind == ProtocolError::Kind::bad_json) {
        response.code = "BAD_JSON";
    } else if (error.message.starts_with("unknown command:")) {
        response.code = "UNKNOWN_COMMAND";
    } else {
        response.code = "BAD_REQUEST";
    }
    response.text = error.message;
    response.v = default_version();
    return response;
}

}  // namespace vantor::ble::protocol
