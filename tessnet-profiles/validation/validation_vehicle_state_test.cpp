// The vehicle's controller and flight-controller states: the flight-control check and the
// wire forms of the states the ground station reads.

#include <gtest/gtest.h>

#include <limits>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
using v2::TypeRef;

// Each refused row spoils one field and keeps the other two valid, so a failure points at a single
// rule.
TEST(ValidationVehicleState, FlightControlState) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float voltage_v;
        std::uint32_t percent;
        // An int rather than the enum, so the table can hold the numbers 5 and -1.
        int controller;
        bool valid;
    };
    // The voltage must be finite and not below zero, with -0.0 counting as zero. The percentage
    // goes up to 100 and the controller number from 0 to 4, both ends included.
    const Case cases[] = {
        {0.0F, 0, 0, true},
        {-0.0F, 0, 0, true},
        {std::numeric_limits<float>::denorm_min(), 0, 0, true},
        {22.2F, 100, 4, true},
        {22.2F, 101, 1, false},
        {-0.001F, 50, 1, false},
        {kInf, 50, 1, false},
        {std::numeric_limits<float>::quiet_NaN(), 50, 1, false},
        {22.2F, 50, 5, false},
        {22.2F, 50, -1, false},
    };
    for (const Case& c : cases) {
        vantor::FlightControlState state;
        state.set_battery_voltage_v(c.voltage_v);
        state.set_battery_percent(c.percent);
        state.set_controller_type(static_cast<vantor::ActiveControllerType>(c.controller));
        const std::optional<std::string_view> expected =
            c.valid ? std::nullopt
                    : std::optional<std::string_view>("flight control state is invalid");
        EXPECT_EQ(validate_flight_control_state(state), expected)
            << c.voltage_v << " " << c.percent << " " << c.controller;
    }
    // An empty payload is all defaults, and those pass.
    vantor::FlightControlState empty;
    ASSERT_FALSE(decode(Bytes{}, &empty));
    EXPECT_EQ(validate_flight_control_state(empty), std::nullopt);
    EXPECT_EQ(empty.controller_type(), vantor::ACTIVE_CONTROLLER_UNKNOWN);
}

TEST(ValidationVehicleState, UgvBatteryVoltageIsThirtyTwoBits) {
    // Field 16 as a float (wire type 5): 12.5.
    const Bytes as_float = {0x85, 0x01, 0x00, 0x00, 0x48, 0x41};
    // The tag is 16 * 8 + 5 = 133, which takes two varint bytes, 0x85 0x01. The value follows in
    // little-endian order as 0x41480000.
    vantor::UgvControlState state;
    ASSERT_FALSE(decode(as_float, &state));
    EXPECT_EQ(state.battery_voltage_v(), 12.5F);
    EXPECT_EQ(encode(state), as_float);

    // The same value as a double (wire type 1) is refused, and nothing is filled.
    const Bytes as_double = {0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40};
    // The tag is now 16 * 8 + 1 = 129, or 0x81 0x01, followed by eight bytes instead of four.
    vantor::UgvControlState untouched;
    // A marker value: if decode cleared or partly filled the output before failing, the 7 would be
    // gone.
    untouched.set_agent_id(7);
    const auto error = decode(as_double, &untouched);
    // Stops here if there is no error, because the next line reads through it.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(),
              "failed to decode Protobuf message: UgvControlState.battery_voltage_v: "
              "invalid wire type: SixtyFourBit (expected ThirtyTwoBit)");
    EXPECT_EQ(untouched.agent_id(), 7u);
}

TEST(ValidationVehicleState, TypeRefs) {
    constexpr const char* kVantor = "com.kestrane.vantor";
    EXPECT_EQ(type_ref_of<vantor::FlightControlState>(),
              (TypeRef{kVantor, "FlightControlState", 2, 0}));
    EXPECT_EQ(type_ref_of<vantor::UavControlState>(), (TypeRef{kVantor, "UavControlState", 2, 0}));
    // The stream handler takes the UGV state from minor 5 on.
    EXPECT_EQ(type_ref_of<vantor::UgvControlState>(), (TypeRef{kVantor, "UgvControlState", 2, 5}));
    // Compares descriptor addresses, so the lookup by name must lead to the very type that is
    // compiled in, not to one that merely looks the same.
    EXPECT_EQ(find_profile_message(kVantor, 2, "UgvControlState"),
              vantor::UgvControlState::descriptor());
}

}  // namespace
}  // namespace tessnet::profiles
