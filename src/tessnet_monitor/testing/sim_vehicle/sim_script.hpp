#pragma once

// What the simulated vehicle does with each request: a table of rules, tried in order, so
// that a scenario (refuse the attach, stay silent on clock sync, answer the catalog late)
// is data, not code. A request no rule matches is answered normally.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessnet_monitor::testing {

enum class SimBehaviour : std::uint8_t {
    answer,  // the normal reply
    refuse,  // the request's own refusal (attach not accepted, clock sync blocked, ...)
    silent,  // no reply at all
};

struct SimRule {
    std::string type_name;  // the request's type name; empty matches every request
    std::optional<std::uint8_t> family;
    SimBehaviour behaviour = SimBehaviour::answer;
    std::chrono::milliseconds delay{0};  // the reply leaves this much later
    int times = -1;                      // how many requests it applies to; -1 for all
    // Only the cancels of actions of this type (a goal and its cancel share the type).
    bool cancels_only = false;

    friend bool operator==(const SimRule&, const SimRule&) = default;
};

struct SimDecision {
    SimBehaviour behaviour = SimBehaviour::answer;
    std::chrono::milliseconds delay{0};
};

// The rules of one run; `decide` uses up the `times` of the rule it picks. Not locked:
// the vehicle decides on its one responder thread.
class SimScript {
public:
    SimScript() = default;
    explicit SimScript(std::vector<SimRule> rules) : rules_(std::move(rules)) {}

    SimDecision decide(std::uint8_t family, std::string_view type_name, bool cancel = false);

private:
    std::vector<SimRule> rules_;
};

// A rule from its command-line form "behaviour:type_name[/cancel][:delay_ms]", for example
// "refuse:attachment_request", "silent:ClockSyncRequest", "answer:stream_catalog.request:3000",
// "silent:UgvVelocityGoal/cancel" (the goal is answered, its cancel is not).
std::optional<SimRule> parse_sim_rule(std::string_view text);

}  // namespace tessnet_monitor::testing
