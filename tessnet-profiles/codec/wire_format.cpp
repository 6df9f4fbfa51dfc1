/*
 * Gives each wire type the fixed name quoted in decode errors.
 */
#include "tessnet-profiles/codec/wire_format.hpp"

namespace tessnet::profiles::wire {

std::string_view wire_type_name(WireType type) noexcept {
    switch (type) {
        case WireType::varint:
            return "Varint";
        case WireType::sixty_four_bit:
            return "SixtyFourBit";
        case WireType::length_delimited:
            return "LengthDelimited";
        case WireType::start_group:
            return "StartGroup";
        case WireType::end_group:
            return "EndGroup";
        case WireType::thirty_two_bit:
            return "ThirtyTwoBit";
    }
    // Reached only by a value outside the enum, such as 6 cast to WireType; the wire check refuses
    // 6 and 7 before its cast.
    return "Unknown";
}

}  // namespace tessnet::profiles::wire
