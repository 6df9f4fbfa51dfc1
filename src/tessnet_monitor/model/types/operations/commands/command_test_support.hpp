#pragma once

// What the vehicle-command and UGV request tests share: the engine's read-path helpers and
// a command read on both paths as one variant.

#include <gtest/gtest.h>

#include <string_view>
#include <variant>

#include "record/record.hpp"
#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/commands/vehicle_command_request.hpp"

namespace tessnet_monitor::model::types::operations::testing {

using vantor::record::testing::body_fault;
using vantor::record::testing::body_message;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

// A command read on both paths, as its variant.
template <class V>
V read_command(std::string_view text) {
    const TessnetMonitorCommand command = read_both<TessnetMonitorCommand>(text);
    EXPECT_TRUE(std::holds_alternative<V>(command.value)) << text;
    return std::holds_alternative<V>(command.value) ? std::get<V>(command.value) : V{};
}

}  // namespace tessnet_monitor::model::types::operations::testing
