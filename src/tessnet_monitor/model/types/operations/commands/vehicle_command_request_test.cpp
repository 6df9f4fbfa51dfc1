/*
 * Checks that a request is read alike from an object and from an array, and that a malformed one
 * gives the exact fault text. Good input goes through read_both, faults through the value path,
 * and the duplicate key through the body path, whose message also carries a position.
 */
#include "tessnet_monitor/model/types/operations/commands/vehicle_command_request.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::operations {
namespace {

using vantor::record::testing::body_fault;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

TEST(VehicleCommandRequest, ReadsTheVehicleAndItsCommandInEitherForm) {
    const VehicleCommandRequest expected{"uav-1", TessnetMonitorCommand{TessnetMonitorCommand::Hover{}}};
    // Key order is free and the unknown "x" is skipped.
    EXPECT_EQ(read_both<VehicleCommandRequest>(R"({"command":{"kind":"hover"},"x":1,"vehicleKey":"uav-1"})"),
              expected);
    EXPECT_EQ(read_both<VehicleCommandRequest>(R"(["uav-1",["hover"]])"), expected);
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {"{}", "missing field `vehicleKey`"},
        {R"({"vehicleKey":"v"})", "missing field `command`"},
        {R"(["v"])", "invalid length 1, expected struct VehicleCommandRequest with 2 elements"},
        {"1", "invalid type: integer `1`, expected struct VehicleCommandRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_fault<VehicleCommandRequest>(c.input), c.message) << c.input;
    // Column 30 is the closing quote of the second "vehicleKey", so the fault is raised at the
    // key, before its value is read.
    EXPECT_EQ(body_fault<VehicleCommandRequest>(R"({"vehicleKey":"v","vehicleKey":"w"})"),
              "duplicate field `vehicleKey` at line 1 column 30");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::operations
