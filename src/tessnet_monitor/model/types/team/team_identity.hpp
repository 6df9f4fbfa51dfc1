#pragma once

// A vehicle's team identity, built from the attributes of the entity it advertises.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/types/team/team.hpp"

namespace tessnet_monitor::model::types::team {

// None when the entity declares no team (no team id, team state or member list). A
// declared team that is inconsistent (a malformed member line, no single UAV planner, the
// entity missing from its own list, a role that contradicts the planner id) gives an
// identity with valid false, role unknown and no planner id; nothing is ever reported.
// Nothing is kept: callers build the identity again whenever they need it.
std::optional<TessnetTeamIdentitySnapshot> team_identity(
    const std::map<std::string, std::string>& attributes, std::string_view agent_type);

}  // namespace tessnet_monitor::model::types::team
