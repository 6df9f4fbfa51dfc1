/*
 * Checks the rule table and the parser without a vehicle. One test calls decide repeatedly on the
 * same script, so the order of its calls matters: the early ones use up a count that the later
 * ones depend on. The other compares parsed rules with expected ones, and malformed texts with no
 * rule.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_script.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::testing {
namespace {

using namespace std::chrono_literals;

TEST(SimScript, TheFirstMatchingRuleDecidesUntilItsTimesAreUsedUp) {
    // The first rule serves two clock syncs, then the third request falls through to the last rule
    // and its 4000 ms. The middle rule has an empty name, so it takes whatever comes in family 3.
    SimScript script({{"ClockSyncRequest", 6, SimBehaviour::silent, 0ms, 2},
                      {"", 3, SimBehaviour::refuse, 0ms, -1},
                      {"ClockSyncRequest", std::nullopt, SimBehaviour::answer, 4000ms, -1}});
    EXPECT_EQ(script.decide(6, "ClockSyncRequest").behaviour, SimBehaviour::silent);
    EXPECT_EQ(script.decide(6, "ClockSyncRequest").behaviour, SimBehaviour::silent);
    const auto third = script.decide(6, "ClockSyncRequest");
    EXPECT_EQ(third.behaviour, SimBehaviour::answer);
    EXPECT_EQ(third.delay, 4000ms);
    EXPECT_EQ(script.decide(3, "entity_directory").behaviour, SimBehaviour::refuse);
    EXPECT_EQ(script.decide(4, "stream_catalog.request").behaviour, SimBehaviour::answer);
    EXPECT_EQ(SimScript().decide(6, "anything").delay, 0ms);

    // Goal and cancel share family 5 and the type name; only the `cancel` argument separates them.
    SimScript cancels({{"UgvVelocityGoal", 5, SimBehaviour::silent, 0ms, -1, true}});
    EXPECT_EQ(cancels.decide(5, "UgvVelocityGoal").behaviour, SimBehaviour::answer) << "the goal itself";
    EXPECT_EQ(cancels.decide(5, "UgvVelocityGoal", true).behaviour, SimBehaviour::silent) << "its cancel";
}

TEST(SimScript, RulesFromTheCommandLine) {
    struct Case {
        const char* text;
        std::optional<SimRule> rule;
    };
    // A trailing colon announces a delay, so "answer:x:" is an error and not a delay of 0.
    const Case cases[] = {
        {"refuse:attachment_request", SimRule{"attachment_request", std::nullopt, SimBehaviour::refuse, 0ms, -1}},
        {"silent:ClockSyncRequest", SimRule{"ClockSyncRequest", std::nullopt, SimBehaviour::silent, 0ms, -1}},
        {"answer:stream_catalog.request:3000",
         SimRule{"stream_catalog.request", std::nullopt, SimBehaviour::answer, 3000ms, -1}},
        {"silent:UgvVelocityGoal/cancel", SimRule{"UgvVelocityGoal", 5, SimBehaviour::silent, 0ms, -1, true}},
        {"answer:UgvHoldGoal/cancel:250", SimRule{"UgvHoldGoal", 5, SimBehaviour::answer, 250ms, -1, true}},
        {"silent:/cancel", std::nullopt},
        {"refuse", std::nullopt},
        {"ignore:x", std::nullopt},
        {"answer:", std::nullopt},
        {"answer:x:", std::nullopt},
        {"answer:x:-5", std::nullopt},
        {"answer:x:12ms", std::nullopt},
    };
    // The comparison covers the whole rule, so a wrong `times` or `cancels_only` fails too; the
    // text is printed to name the failing case.
    for (const Case& c : cases) EXPECT_EQ(parse_sim_rule(c.text), c.rule) << c.text;
}

}  // namespace
}  // namespace tessnet_monitor::testing
