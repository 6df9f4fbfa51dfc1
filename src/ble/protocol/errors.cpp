/*
 * Builds a fault's readable text from its kind and message.
 */
#include "ble/protocol/errors.hpp"

namespace vantor::ble::protocol {

std::string ProtocolError::text() const {
    return (kind == Kind::bad_json ? "Bad JSON: " : "Bad request: ") + message;
}

}  // namespace vantor::ble::protocol
