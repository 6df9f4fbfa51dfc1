/*
 * Checks the team identity builder against one consistent team of three and against changes made
 * to it. planner_alpha supplies the base attributes, and identity_of builds the snapshot and
 * records a failure when none comes back. The tests then compare whole snapshots, member lists or
 * just the valid flag. Because the base team is valid, a changed attribute or agent type accounts
 * for the verdict that follows.
 */
#include "tessnet_monitor/model/types/team/team_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::team {
namespace {

using Attributes = std::map<std::string, std::string>;
using Member = TessnetTeamMemberSnapshot;
constexpr auto representative = TessnetTeamRole::planning_representative;
constexpr auto follower = TessnetTeamRole::follower;
constexpr auto unknown = TessnetTeamRole::unknown;

// A configured team of three in which the entity is the UAV alpha 7, the planner.
Attributes planner_alpha() {
    // The member lines are deliberately untidy: a CRLF, a blank line, padding round a name and the
    // id +007. They are also out of order, so a test on this base covers trimming and sorting too:
    // bravo, alpha, charlie must come out as charlie, alpha, bravo.
    return {
        {"vantor.team_id", "team-a"},
        {"vantor.team_state", "configured"},
        {"vantor.team_members", "UGV:bravo:1\r\nUAV: alpha :+007\n\nUAV:charlie:2"},
        {"vantor.team_planner_agent_id", "alpha7"},
        {"vantor.team_role", "planner"},
        {"vantor.agent_id", "7"},
        {"vantor.agent_name", "alpha"},
        {"vantor.swarm_id", "swarm-1"},
    };
}

TessnetTeamIdentitySnapshot identity_of(const Attributes& attributes,
                                        std::string_view agent_type = "uav") {
    auto identity = team_identity(attributes, agent_type);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one. The test goes on after this failure.
    EXPECT_TRUE(identity.has_value());
    // The default snapshot stands in for a missing identity, so the empty optional is never
    // dereferenced.
    return identity.value_or(TessnetTeamIdentitySnapshot{});
}

TEST(TeamIdentity, AConsistentTeamNamesItsPlanningRepresentative) {
    // Both UAVs come before the UGV, and id 2 before id 7, whatever the order of the lines.
    const TessnetTeamIdentitySnapshot expected{
        "team-a",
        "configured",
        "swarm-1",
        {Member{"uav", "charlie", 2, follower}, Member{"uav", "alpha", 7, representative},
         Member{"ugv", "bravo", 1, follower}},
        representative,
        "alpha7",
        true,
    };
    EXPECT_EQ(identity_of(planner_alpha()), expected);

    // The UGV bravo 1 of the same team is a follower of it.
    Attributes bravo = planner_alpha();
    // Only what the entity says of itself changes here. The member list and the planner id stay,
    // so the members and their roles must come out the same and only the entity's own role
    // differs.
    bravo["vantor.team_role"] = "follower";
    bravo["vantor.agent_id"] = " 1 ";
    bravo["vantor.agent_name"] = "bravo";
    TessnetTeamIdentitySnapshot as_bravo = expected;
    as_bravo.role = follower;
    // The agent type is trimmed and its case ignored, so this text still selects the ugv entries.
    EXPECT_EQ(identity_of(bravo, " Vantor.UGV "), as_bravo);

    vantor::record::testing::expect_written(
        expected,
        R"({"teamId":"team-a","state":"configured","swarmId":"swarm-1","members":[)"
        R"({"platform":"uav","agentName":"charlie","agentId":2,"role":"follower"},)"
        R"({"platform":"uav","agentName":"alpha","agentId":7,"role":"planningRepresentative"},)"
        R"({"platform":"ugv","agentName":"bravo","agentId":1,"role":"follower"}],)"
        R"("role":"planningRepresentative","plannerAgentId":"alpha7","valid":true})");
}

// Alpha 7 spells the planner id alpha7, so its declared role has to be "planner". With "follower"
// the three members are still listed, but the roles all stay unknown and the planner id is
// withheld.
TEST(TeamIdentity, AContradictingRoleLeavesTheTeamInvalid) {
    Attributes attributes = planner_alpha();
    attributes["vantor.team_role"] = "follower";
    const TessnetTeamIdentitySnapshot expected{
        "team-a",
        "configured",
        "swarm-1",
        {Member{"uav", "charlie", 2, unknown}, Member{"uav", "alpha", 7, unknown},
         Member{"ugv", "bravo", 1, unknown}},
        unknown,
        std::nullopt,
        false,
    };
    const auto identity = identity_of(attributes);
    EXPECT_EQ(identity, expected);
    // The missing planner id is written as a null under its key; the key is not left out.
    EXPECT_EQ(vantor::record::to_value(identity).at("plannerAgentId"), nullptr);
}

TEST(TeamIdentity, NoDeclaredTeamGivesNone) {
    EXPECT_FALSE(team_identity({}, "uav"));
    // An own id and a role do not declare a team by themselves.
    EXPECT_FALSE(team_identity({{"vantor.agent_id", "7"}, {"vantor.team_role", "planner"}}, "uav"));
    // Values of white space alone count as absent, line breaks in the member list included.
    EXPECT_FALSE(team_identity(
        {{"vantor.team_id", "  "}, {"vantor.team_state", "\t"}, {"vantor.team_members", "\r\n\n"}},
        "uav"));
}

TEST(TeamIdentity, AMemberListAloneGivesAnInvalidIdentity) {
    // One declaring attribute is enough to get an identity. It cannot be valid without a team id
    // and the configured state, yet the parsed member is kept.
    const auto identity = identity_of({{"vantor.team_members", "UAV:alpha:7"}});
    EXPECT_EQ(identity,
              (TessnetTeamIdentitySnapshot{
                  "", "", "", {Member{"uav", "alpha", 7, unknown}}, unknown, std::nullopt, false}));
}

// Each change to the consistent team, and whether the team stays valid.
TEST(TeamIdentity, ValidOnlyWhenEveryDeclarationAgrees) {
    // A row replaces one attribute of the consistent team and names the agent type to pass. Rows
    // that keep the planner role as it was vary the agent type alone. The own id 4294967303 is
    // 2^32 + 7, so a read that wrapped round would give 7 and wrongly match alpha.
    const struct {
        const char* what;
        const char* key;
        const char* value;
        const char* agent_type;
        bool valid;
    } cases[] = {
        {"state with a capital C", "vantor.team_state", "Configured", "uav", false},
        {"state in white space", "vantor.team_state", " configured\n", "uav", true},
        {"no team id", "vantor.team_id", " ", "uav", false},
        {"lower-case platform", "vantor.team_members", "UAV:alpha:7\nuav:charlie:2", "uav", false},
        {"empty name", "vantor.team_members", "UAV:alpha:7\nUAV: :2", "uav", false},
        {"two fields", "vantor.team_members", "UAV:alpha:7\nUAV:2", "uav", false},
        {"four fields", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:2:x", "uav", false},
        {"id 0", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:0", "uav", false},
        {"id 256", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:256", "uav", false},
        {"negative id", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:-2", "uav", false},
        {"lone plus", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:+", "uav", false},
        {"two plus signs", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:++2", "uav", false},
        {"many leading zeros", "vantor.team_members", "UAV:alpha:00000000000000000000007", "uav",
         true},
        {"repeated platform and id", "vantor.team_members", "UAV:alpha:7\nUAV:charlie:7", "uav",
         false},
        {"same id on both platforms", "vantor.team_members", "UAV:alpha:7\nUGV:delta:7", "uav",
         true},
        {"blank lines and CRLF", "vantor.team_members", "\r\n  \r\nUAV:alpha:7\r\n\r\n", "uav",
         true},
        {"two planner holders", "vantor.team_members", "UAV:alpha:7\nUGV:alpha:7", "uav", false},
        {"planner held by a UGV", "vantor.team_planner_agent_id", "bravo1", "uav", false},
        {"planner held by nobody", "vantor.team_planner_agent_id", "zulu9", "uav", false},
        {"planner in white space", "vantor.team_planner_agent_id", " alpha7 ", "uav", true},
        {"unknown agent type", "vantor.team_role", "planner", "endpoint", false},
        {"entity listed under the other platform", "vantor.team_role", "planner", "ugv", false},
        {"non-numeric own id", "vantor.agent_id", "seven", "uav", false},
        {"absent own id", "vantor.agent_id", "", "uav", false},
        {"own id with plus", "vantor.agent_id", "+7", "uav", true},
        {"own id above u32", "vantor.agent_id", "4294967303", "uav", false},
        {"own name not in the list", "vantor.agent_name", "Alpha", "uav", false},
        {"role in capitals", "vantor.team_role", "Planner", "uav", false},
        {"no role", "vantor.team_role", "", "uav", false},
    };
    for (const auto& c : cases) {
        Attributes attributes = planner_alpha();
        // An empty value in a row removes the key, which tests an absent attribute; a row that
        // needs a blank one uses a space instead.
        if (*c.value == '\0') {
            attributes.erase(c.key);
        } else {
            attributes[c.key] = c.value;
        }
        const auto identity = identity_of(attributes, c.agent_type);
        EXPECT_EQ(identity.valid, c.valid) << c.what;
        // The valid rows all keep alpha7 as planner, so one member must be the representative. The
        // invalid rows must leak no role and no planner id, even where the list itself parsed
        // well.
        if (identity.valid) {
            EXPECT_EQ(identity.planner_agent_id, "alpha7") << c.what;
            EXPECT_EQ(std::count_if(identity.members.begin(), identity.members.end(),
                                    [](const Member& m) { return m.role == representative; }),
                      1)
                << c.what;
        } else {
            EXPECT_EQ(identity.role, unknown) << c.what;
            EXPECT_FALSE(identity.planner_agent_id) << c.what;
            for (const auto& member : identity.members) EXPECT_EQ(member.role, unknown) << c.what;
        }
    }
}

TEST(TeamIdentity, ReadsMembersAndSortsThem) {
    // These lists come without a team id or state, so the identities are invalid and the expected
    // roles are all unknown. Only parsing and order are under test.
    const auto members = [](const char* list) {
        return identity_of({{"vantor.team_members", list}}).members;
    };
    // The ids 9 and 2 are swapped by the sort, and the UGV moves last although its id is the
    // lowest, because the platform is compared first.
    EXPECT_EQ(
        members("UGV:one:1\nUAV:nine:9\nUAV:two:2"),
        (std::vector<Member>{
            {"uav", "two", 2, unknown}, {"uav", "nine", 9, unknown}, {"ugv", "one", 1, unknown}}));
    // White space is trimmed round each field, and the id allows one plus sign and leading zeros.
    EXPECT_EQ(members(" UAV : alpha : +007 "), (std::vector<Member>{{"uav", "alpha", 7, unknown}}));
    // A repeated platform and id keeps the first line only; the same id on each platform is two
    // members.
    EXPECT_EQ(members("UAV:first:3\nUAV:second:3\nUGV:third:3"),
              (std::vector<Member>{{"uav", "first", 3, unknown}, {"ugv", "third", 3, unknown}}));
    // The line with id x is dropped as malformed. The UAV a is dropped because b took UAV id 3
    // first, although a would sort ahead of it; the UGV a has its own platform and stays.
    EXPECT_EQ(members("UAV:b:3\nUAV:bad:x\nUGV:a:3\nUAV:a:3"),
              (std::vector<Member>{{"uav", "b", 3, unknown}, {"ugv", "a", 3, unknown}}));
    EXPECT_EQ(members("UAV:alpha:7\r\nUAV:beta:8"), members("UAV:alpha:7\nUAV:beta:8"));
    // The name is one three-byte UTF-8 character and must survive unchanged, while the ideographic
    // space after the id is trimmed.
    EXPECT_EQ(members("UAV:\xe5\x8f\xb0:1\xe3\x80\x80"),
              (std::vector<Member>{{"uav", "\xe5\x8f\xb0", 1, unknown}}));
}

TEST(TeamIdentity, JoinsPlannerNameAndIdWithoutSeparator) {
    // alpha1 with id 1 and alpha with id 11 both spell alpha11: two holders, not valid.
    Attributes attributes = planner_alpha();
    // The entity is alpha 11, is listed and declares the right role, so the second holder of
    // alpha11 is the only thing that makes the team invalid.
    attributes["vantor.team_members"] = "UAV:alpha1:1\nUAV:alpha:11";
    attributes["vantor.team_planner_agent_id"] = "alpha11";
    attributes["vantor.agent_name"] = "alpha";
    attributes["vantor.agent_id"] = "11";
    EXPECT_FALSE(identity_of(attributes).valid);

    attributes["vantor.team_members"] = "UAV:alpha:11\nUGV:alpha1:1";
    EXPECT_FALSE(identity_of(attributes).valid);  // the second holder is a UGV, still two holders

    // With id 2 the UGV spells alpha12, which leaves alpha 11 as the single holder.
    attributes["vantor.team_members"] = "UAV:alpha:11\nUGV:alpha1:2";
    EXPECT_TRUE(identity_of(attributes).valid);
}

TEST(TeamIdentity, EqualityComparesEveryField) {
    const auto base = identity_of(planner_alpha());
    // Two snapshots built separately must be equal before the changes below can mean anything.
    // Each change starts again from a fresh copy of base, so one difference cannot hide another.
    EXPECT_EQ(base, identity_of(planner_alpha()));
    auto changed = base;
    // The first member is charlie, a follower in base, so this assignment really changes a role.
    changed.members[0].role = representative;
    EXPECT_NE(changed, base);
    changed = base;
    changed.valid = false;
    EXPECT_NE(changed, base);
    changed = base;
    changed.planner_agent_id.reset();
    EXPECT_NE(changed, base);
    changed = base;
    // The same members in another order make a different snapshot.
    std::swap(changed.members[0], changed.members[1]);
    EXPECT_NE(changed, base);
}

}  // namespace
}  // namespace tessnet_monitor::model::types::team
