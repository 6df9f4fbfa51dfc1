/*
 * Turns an entity's string attributes into a checked team identity snapshot. Trimmed attribute
 * values feed the member list parser, and its sorted result is then compared with the planner id,
 * the entity's own platform, id and name, and the role it declares. One flag starts from the team
 * id and state, is cleared by a bad member line or a bad planner, and feeds the final verdict.
 * Only a valid team gets roles and a planner id; an invalid one still carries the members that
 * parsed.
 */
#include "tessnet_monitor/model/types/team/team_identity.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "tessnet_monitor/model/decimal.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::model::types::team {
namespace {

constexpr std::string_view team_id_key = "vantor.team_id";
constexpr std::string_view team_state_key = "vantor.team_state";
constexpr std::string_view team_members_key = "vantor.team_members";
constexpr std::string_view team_planner_key = "vantor.team_planner_agent_id";
constexpr std::string_view team_role_key = "vantor.team_role";
constexpr std::string_view agent_id_key = "vantor.agent_id";
constexpr std::string_view agent_name_key = "vantor.agent_name";
constexpr std::string_view swarm_id_key = "vantor.swarm_id";

// An absent key and a value of nothing but white space both come back empty, so callers cannot
// tell them apart.
std::string_view attribute(const std::map<std::string, std::string>& attributes,
                           std::string_view key) {
    const auto found = attributes.find(std::string(key));
    return found == attributes.end() ? std::string_view() : ::vantor::text::trim_white_space(found->second);
}

// A decimal number (unsigned_decimal) no larger than `largest`.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t largest) {
    const auto value = unsigned_decimal<std::uint32_t>(text);
    if (!value || *value > largest) return std::nullopt;
    return value;
}

// One line of the member list, or none when it is malformed.
std::optional<TessnetTeamMemberSnapshot> parse_member(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = line.find(':', start);
        // On the last field colon is npos, and the huge count is cut to the rest of the line. A
        // line ending in a colon leaves start equal to its size, which substr accepts and answers
        // with an empty field.
        fields.push_back(::vantor::text::trim_white_space(line.substr(start, colon - start)));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // The split happens at every colon, so a name cannot contain one: "UAV:2" gives two fields and
    // "UAV:charlie:2:x" four, and both are refused.
    if (fields.size() != 3) return std::nullopt;
    const std::string_view platform = fields[0];
    const std::string_view name = fields[1];
    if (name.empty()) return std::nullopt;
    // The list spells platforms in capitals and the match is exact, unlike the agent type, which
    // ignores case.
    if (platform != "UAV" && platform != "UGV") return std::nullopt;
    const auto id = parse_decimal(fields[2], 255);
    if (!id || *id == 0) return std::nullopt;
    // The role stays unknown here because it depends on the planner id, which team_identity checks
    // later.
    return TessnetTeamMemberSnapshot{platform == "UAV" ? "uav" : "ugv", std::string(name), *id,
                                     TessnetTeamRole::unknown};
}

// The members of the list in line order; `well_formed` turns false for each dropped line.
std::vector<TessnetTeamMemberSnapshot> parse_members(std::string_view list, bool& well_formed) {
    std::vector<TessnetTeamMemberSnapshot> members;
    // Platform and id identify a member; the name is left out, so two names under one platform and
    // id count as a repeat.
    std::set<std::pair<std::string, std::uint32_t>> taken;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = ::vantor::text::trim_white_space(line);
        // A blank line is skipped without clearing well_formed, so spare line breaks do no harm.
        if (line.empty()) continue;
        auto member = parse_member(line);
        // The key is recorded only for a line that parsed, and the first line with a given
        // platform and id wins.
        if (!member || !taken.emplace(member->platform, member->agent_id).second) {
            well_formed = false;
            continue;
        }
        members.push_back(std::move(*member));
    }
    return members;
}

// A name joined to an id without separator, as the planner agent id is spelled.
std::string agent_key(std::string_view name, std::uint32_t id) {
    // The join is ambiguous: alpha1 with id 1 and alpha with id 11 both give alpha11. That is why
    // team_identity counts the holders of the planner id and does not stop at the first.
    std::string key(name);
    key += std::to_string(id);
    return key;
}

// The spellings must equal those parse_member stores, since the entity's own entry is found by
// comparing the two. "unknown" equals no member's platform.
std::string_view platform_of(VehicleKind kind) {
    switch (kind) {
        case VehicleKind::uav:
            return "uav";
        case VehicleKind::ugv:
            return "ugv";
        case VehicleKind::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

std::optional<TessnetTeamIdentitySnapshot> team_identity(
    const std::map<std::string, std::string>& attributes, std::string_view agent_type) {
    if (attributes.empty()) return std::nullopt;
    const std::string_view team_id = attribute(attributes, team_id_key);
    const std::string_view state = attribute(attributes, team_state_key);
    const std::string_view member_list = attribute(attributes, team_members_key);
    if (team_id.empty() && state.empty() && member_list.empty()) return std::nullopt;

    bool configured = !team_id.empty() && state == "configured";
    // Parsing can only clear the flag, so a team without an id or with another state stays
    // unconfigured however good its list is.
    std::vector<TessnetTeamMemberSnapshot> members = parse_members(member_list, configured);
    // The sort must run before holder and own are taken, because both point into this vector.
    // "uav" sorts before "ugv", then ids compare as numbers.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        if (a.platform != b.platform) return a.platform < b.platform;
        if (a.agent_id != b.agent_id) return a.agent_id < b.agent_id;
        return a.agent_name < b.agent_name;
    });

    const std::string_view planner = attribute(attributes, team_planner_key);
    const std::string_view declared_role = attribute(attributes, team_role_key);
    const auto holds_planner = [&](const TessnetTeamMemberSnapshot& m) {
        return agent_key(m.agent_name, m.agent_id) == planner;
    };
    const auto holders = std::count_if(members.begin(), members.end(), holds_planner);
    const auto holder = std::find_if(members.begin(), members.end(), holds_planner);
    // The holder is dereferenced only after the count is known to be 1; with no holder it is the
    // end iterator.
    configured = configured && holders == 1 && holder->platform == "uav";

    const std::string_view own_platform = platform_of(VehicleKind::parse(agent_type));
    // The own id may use the full 32-bit range while member ids stop at 255, so an own id of 300
    // parses but finds no entry.
    const auto own_id = parse_decimal(attribute(attributes, agent_id_key),
                                      std::numeric_limits<std::uint32_t>::max());
    const std::string_view own_name = attribute(attributes, agent_name_key);
    auto own = members.end();
    bool role_agrees = false;
    if (own_id) {
        own = std::find_if(members.begin(), members.end(), [&](const TessnetTeamMemberSnapshot& m) {
            return m.platform == own_platform && m.agent_id == *own_id && m.agent_name == own_name;
        });
        const bool own_is_planner = agent_key(own_name, *own_id) == planner;
        // The expected role follows from the entity's own name and id, and the words must match
        // exactly. An empty role disagrees in both cases.
        role_agrees = own_is_planner ? declared_role == "planner" : declared_role == "follower";
    }
    const bool valid = configured && own != members.end() && role_agrees;

    TessnetTeamIdentitySnapshot identity;
    identity.team_id = team_id;
    identity.state = state;
    identity.swarm_id = attribute(attributes, swarm_id_key);
    if (valid) {
        for (auto& member : members) {
            member.role = holds_planner(member) ? TessnetTeamRole::planning_representative
                                                : TessnetTeamRole::follower;
        }
        // The own entry points into members, so its role is read after the loop has set it and
        // before the vector is moved out.
        identity.role = own->role;
        identity.planner_agent_id = std::string(planner);
    }
    identity.members = std::move(members);
    identity.valid = valid;
    return identity;
}

}  // namespace tessnet_monitor::model::types::team
