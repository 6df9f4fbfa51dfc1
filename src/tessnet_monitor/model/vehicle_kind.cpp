/*
 * Classifies an agent type by trimming it and comparing the whole text with two spellings per
 * kind.
 */
#include "tessnet_monitor/model/vehicle_kind.hpp"

#include <algorithm>
#include <cstddef>

#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// ASCII letters only: a full-width or accented letter never makes a known kind.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
    // The size check comes first because std::equal gets no end for lower and would read past a
    // shorter one.
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               // Only the first text is folded, so lower must already be in lower case.
               const char folded = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
               return folded == b;
           });
}

}  // namespace

VehicleKind VehicleKind::parse(std::string_view agent_type) noexcept {
    const std::string_view text = ::vantor::text::trim_white_space(agent_type);
    if (equals_ignoring_ascii_case(text, "uav") || equals_ignoring_ascii_case(text, "vantor.uav"))
        return uav;
    if (equals_ignoring_ascii_case(text, "ugv") || equals_ignoring_ascii_case(text, "vantor.ugv"))
        return ugv;
    return unknown;
}

}  // namespace tessnet_monitor::model
