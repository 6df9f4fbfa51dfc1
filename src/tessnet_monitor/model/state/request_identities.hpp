#pragma once

// What a formation or team request was checked against when the operator issued it. The
// publisher and the reply handler compare it with a fresh capture, so a request never acts
// on a vehicle, session or team that changed in between.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet_monitor/model/types/team/team.hpp"

namespace tessnet_monitor::model {

struct FormationRequestIdentity {
    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    std::string team_id;  // trimmed; may be empty
    std::optional<types::team::TessnetTeamIdentitySnapshot> team;
    std::uint64_t session_id = 0;

    bool operator==(const FormationRequestIdentity&) const = default;
};

struct TeamContext {
    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    std::string endpoint_uid;
    std::string peer_id;
    std::string agent_name;
    types::team::TessnetTeamIdentitySnapshot team;
    std::uint64_t session_id = 0;
    std::uint32_t agent_id = 0;

    bool operator==(const TeamContext&) const = default;
};

struct TeamGoalOperation {
    std::string frame_id;
    bool operator==(const TeamGoalOperation&) const = default;
};

struct TeamDemoOperation {
    std::string demo_id;
    std::string lifecycle_mode;  // of the advertising feature
    bool operator==(const TeamDemoOperation&) const = default;
};

using TeamOperation = std::variant<TeamGoalOperation, TeamDemoOperation>;

// The decoded reply handed to the waiting team service.
using TeamReply = std::variant<com::kestrane::vantor::v2::TeamGoalResponse,
                               com::kestrane::vantor::v2::TeamDemoStartResponse>;

}  // namespace tessnet_monitor::model
