#pragma once

// The kind of a vehicle entity, taken from the agent type it announces. Everything the
// monitor decides per kind (authority scopes, capability records, team platform) starts here.

#include <cstdint>
#include <string_view>

namespace tessnet_monitor::model {

class VehicleKind {
  public:
    // Declaration order is fixed: the kinds are also known by these positions.
    enum Value : std::uint8_t { uav = 0, ugv = 1, unknown = 2 };

    constexpr VehicleKind() noexcept = default;
    constexpr VehicleKind(Value value) noexcept : value_(value) {}  // NOLINT: a kind is its value

    constexpr operator Value() const noexcept { return value_; }  // NOLINT: for switch and ==
    // A kind is not a truth value (UAV is 0).
    explicit operator bool() const = delete;

    // UAV for "uav" or "vantor.uav", UGV for "ugv" or "vantor.ugv", after trimming white
    // space and ignoring ASCII case; unknown for anything else, the empty text included.
    static VehicleKind parse(std::string_view agent_type) noexcept;

  private:
    Value value_ = unknown;
};

}  // namespace tessnet_monitor::model
