#pragma once

// The two faults of the BLE command protocol: JSON that does not read as the expected
// record, and well-formed JSON whose content is refused.

#include <string>
#include <utility>

#include "record/result.hpp"

namespace vantor::ble::protocol {

struct ProtocolError {
    enum class Kind { bad_json, bad_request };

    Kind kind = Kind::bad_json;
    std::string message;

    static ProtocolError bad_json(std::string message) { return {Kind::bad_json, std::move(message)}; }
    static ProtocolError bad_request(std::string message) { return {Kind::bad_request, std::move(message)}; }

    // "Bad JSON: <message>" or "Bad request: <message>".
    std::string text() const;

    bool operator==(const ProtocolError&) const = default;
};

template <class T>
using Result = record::Result<T, ProtocolError>;

}  // namespace vantor::ble::protocol
