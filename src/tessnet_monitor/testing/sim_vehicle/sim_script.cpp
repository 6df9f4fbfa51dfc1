/*
 * Reads scenario rules from text and picks the one that decides a request. Rules are tried in
 * table order and the first that fits wins, so a narrow rule has to stand before a broad one. A
 * finite count is used up in the table itself, which means the same request can get another
 * decision later.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_script.hpp"

#include <charconv>

namespace tessnet_monitor::testing {

SimDecision SimScript::decide(std::uint8_t family, std::string_view type_name, bool cancel) {
    for (SimRule& rule : rules_) {
        if (rule.times == 0) continue;
        if (rule.cancels_only && !cancel) continue;
        if (rule.family && *rule.family != family) continue;
        if (!rule.type_name.empty() && rule.type_name != type_name) continue;
        // A count of 2 goes to 1, then 0, and the rule is skipped from then on; -1 fails this test
        // and stays unlimited.
        if (rule.times > 0) --rule.times;
        return {rule.behaviour, rule.delay};
    }
    return {};
}

std::optional<SimRule> parse_sim_rule(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    SimRule rule;
    const std::string_view behaviour = text.substr(0, first);
    if (behaviour == "answer") {
        rule.behaviour = SimBehaviour::answer;
    } else if (behaviour == "refuse") {
        rule.behaviour = SimBehaviour::refuse;
    } else if (behaviour == "silent") {
        rule.behaviour = SimBehaviour::silent;
    } else {
        return std::nullopt;
    }
    std::string_view rest = text.substr(first + 1);
    const auto second = rest.find(':');
    // With no second colon `second` is npos, and substr then takes the whole rest as the name.
    rule.type_name = std::string(rest.substr(0, second));
    if (rule.type_name.ends_with("/cancel")) {
        rule.type_name.resize(rule.type_name.size() - 7);
        rule.family = 5;
        rule.cancels_only = true;
    }
    // Checked after the suffix is cut, so "silent:/cancel" is rejected instead of becoming a rule
    // for the cancels of every type.
    if (rule.type_name.empty()) return std::nullopt;
    if (second != std::string_view::npos) {
        const std::string_view delay = rest.substr(second + 1);
        unsigned ms = 0;
        const auto [end, ec] = std::from_chars(delay.data(), delay.data() + delay.size(), ms);
        // The whole text has to be digits: "12ms" stops from_chars early, and "-5" does not parse
        // as unsigned.
        if (ec != std::errc() || end != delay.data() + delay.size() || delay.empty()) return std::nullopt;
        rule.delay = std::chrono::milliseconds(ms);
    }
    return rule;
}

}  // namespace tessnet_monitor::testing
