/*
 * Runs the agent type parser over accepted and refused spellings, and pins the numeric values of
 * the kinds and the unknown default.
 */
#include "tessnet_monitor/model/vehicle_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessnet_monitor::model {
namespace {

TEST(VehicleKind, ParsesTheAgentType) {
    const struct {
        // A std::string holds the embedded NUL of the last row; a plain C string would end there
        // and read as "uav".
        std::string agent_type;
        VehicleKind::Value kind;
    } cases[] = {
        {"uav", VehicleKind::uav},
        {" \tUAV ", VehicleKind::uav},
        {" UAV\t", VehicleKind::uav},
        {"vantor.uav", VehicleKind::uav},
        {"VANTOR.Uav\n", VehicleKind::uav},
        {"ugv", VehicleKind::ugv},
        {"Vantor.UGV", VehicleKind::ugv},
        {"\xe3\x80\x80ugv\xc2\xa0", VehicleKind::ugv},  // ideographic and no-break spaces
        {"uav2", VehicleKind::unknown},
        {"vantor uav", VehicleKind::unknown},
        {"vantor.", VehicleKind::unknown},
        {"endpoint", VehicleKind::unknown},
        {"", VehicleKind::unknown},
        {"   ", VehicleKind::unknown},
        {"\xef\xbd\x95\xef\xbd\x81\xef\xbd\x96", VehicleKind::unknown},  // full-width "uav"
        {"u\xc3\xa1v", VehicleKind::unknown},
        {"uav\xff", VehicleKind::unknown},
        {std::string("uav\0", 4), VehicleKind::unknown},
    };
    for (const auto& c : cases) {
        // The bytes of a case are printed on failure, since several rows look alike.
        EXPECT_EQ(VehicleKind::parse(c.agent_type), c.kind) << c.agent_type;
    }
}

TEST(VehicleKind, KeepsItsPositions) {
    // These numbers are part of the contract, so reordering the enum must fail here.
    EXPECT_EQ(static_cast<int>(VehicleKind::uav), 0);
    EXPECT_EQ(static_cast<int>(VehicleKind::ugv), 1);
    EXPECT_EQ(static_cast<int>(VehicleKind::unknown), 2);
    // The default is unknown, not the kind at position 0.
    EXPECT_EQ(VehicleKind{}, VehicleKind::unknown);
}

}  // namespace
}  // namespace tessnet_monitor::model
