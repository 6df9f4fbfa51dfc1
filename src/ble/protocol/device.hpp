#pragma once

// The device's half of the BLE command protocol: reading a request and answering one that
// could not be read. The simulated peripheral runs it unchanged.

#include <optional>
#include <string_view>

#include "ble/protocol/command_response.hpp"
#include "ble/protocol/requests.hpp"

namespace vantor::ble::protocol {

// The request of these bytes: read on the body path, then the version ("v" absent is the
// current one), then the command and its arguments.
Result<CommandRequest> parse_request(std::string_view bytes);

// The error answer to a request that parse_request refused, or none when the request has
// no string "id" to answer to.
std::optional<CommandResponse> parse_error_response(std::string_view bytes, const ProtocolError& error);

}  // namespace vantor::ble::protocol
