#pragma once

// What the vehicle-command and UGV request tests share: the three reading paths reduced to
// their fault text, so that a table of inputs can name what each path must say.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/commands/testing/command_body.hpp"

namespace tessnet_monitor::model::types::operations::testing {

using Json = nlohmann::ordered_json;

inline Json json(std::string_view text) {
    auto parsed = vantor::record::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? parsed.value() : Json();
}

// The value path's message, or "accepted".
template <class T>
std::string value_fault(std::string_view text) {
    auto read = vantor::record::from_value<T>(json(text));
    return read ? "accepted" : read.error().message;
}

// The body path's full text (path, message, position), or "accepted".
template <class T>
std::string body_fault(std::string_view text) {
    auto read = vantor::record::from_body<T>(text);
    return read ? "accepted" : read.error().text();
}

// The body path's message alone, or "accepted".
template <class T>
std::string body_message(std::string_view text) {
    auto read = vantor::record::from_body<T>(text);
    return read ? "accepted" : read.error().message;
}

// Reads on the value and body paths, which must agree, and hands back the record.
template <class T>
T read_both(std::string_view text) {
    auto by_value = vantor::record::from_value<T>(json(text));
    auto by_body = vantor::record::from_body<T>(text);
    EXPECT_TRUE(by_value) << text << ": " << (by_value ? "" : by_value.error().message);
    EXPECT_TRUE(by_body) << text << ": " << (by_body ? "" : by_body.error().text());
    if (!by_value || !by_body) return T{};
    EXPECT_EQ(by_value.value(), by_body.value()) << text;
    return by_value.value();
}

// A command read on both paths, as its variant.
template <class V>
V read_command(std::string_view text) {
    const TessnetMonitorCommand command = read_both<TessnetMonitorCommand>(text);
    EXPECT_TRUE(std::holds_alternative<V>(command.value)) << text;
    return std::holds_alternative<V>(command.value) ? std::get<V>(command.value) : V{};
}

}  // namespace tessnet_monitor::model::types::operations::testing
