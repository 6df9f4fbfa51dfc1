#pragma once

// What every operation of the BLE layer hands back: the value, or an error text that is
// passed on unchanged to the operator.

#include <string>

#include "record/result.hpp"

namespace vantor::ble::central {

struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

struct Done {
    bool operator==(const Done&) const = default;
};

template <class T>
using Expected = record::Result<T, Error>;

inline Error error(std::string text) { return Error{std::move(text)}; }

}  // namespace vantor::ble::central
