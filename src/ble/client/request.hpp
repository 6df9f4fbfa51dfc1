#pragma once

// Requests as the desktop writes them: a fresh random id for each, and its bytes.

#include <string>

#include "ble/central/expected.hpp"
#include "ble/protocol/requests.hpp"

namespace vantor::ble::client {

struct PreparedRequest {
    protocol::CommandRequest request;
    std::string bytes;
};

// A random (version 4) UUID in its lower-case hyphenated 36-character form.
std::string random_request_id();

protocol::CommandRequest build_request(protocol::CommandPayload payload);
central::Expected<PreparedRequest> prepare_request(protocol::CommandPayload payload);
central::Expected<std::string> encode_request_bytes(protocol::CommandPayload payload);

}  // namespace vantor::ble::client
