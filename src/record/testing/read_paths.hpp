#pragma once

// Test helpers for records built on the engine: read a text on every path and compare,
// take the fault of one path, and check that both writers give one expected text.
// Header-only, for GoogleTest targets.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record/record.hpp"

namespace vantor::record::testing {

inline nlohmann::ordered_json parsed(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? value.value() : nlohmann::ordered_json();
}

// The message of the value path, or "accepted".
template <class T>
std::string value_fault(std::string_view text) {
    auto read = from_value<T>(parsed(text));
    return read ? "accepted" : read.error().message;
}

// The full text of the body path (path, message, position), or "accepted".
template <class T>
std::string body_fault(std::string_view text) {
    auto read = from_body<T>(text);
    return read ? "accepted" : read.error().text();
}

// The message of the body path without path and position, or "accepted".
template <class T>
std::string body_message(std::string_view text) {
    auto read = from_body<T>(text);
    return read ? "accepted" : read.error().message;
}

// Reads on the value and the body path, which must both accept and agree.
template <class T>
T read_both(std::string_view text) {
    auto by_value = from_value<T>(parsed(text));
    auto by_body = from_body<T>(text);
    EXPECT_TRUE(by_value) << text << ": " << (by_value ? "" : by_value.error().message);
    EXPECT_TRUE(by_body) << text << ": " << (by_body ? "" : by_body.error().text());
    if (!by_value || !by_body) return T{};
    EXPECT_EQ(by_value.value(), by_body.value()) << text;
    return by_value.value();
}

// Both writers must give exactly the expected compact text.
template <class T>
void expect_written(const T& record, std::string_view expected) {
    EXPECT_EQ(to_text(record), expected);
    EXPECT_EQ(value_text(to_value(record)), expected);
}

}  // namespace vantor::record::testing
