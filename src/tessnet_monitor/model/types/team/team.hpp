/*
 * Defines plain data types and, for each, a constexpr describe that ties its members to camelCase
 * JSON keys. Data flows one way per type: the two requests are only given readers, while the
 * snapshots and results are only given writers. An identity nests its members, and both use the
 * same role enumeration. A new member needs an entry in its describe to be read or written, and a
 * new top-level type needs an extern line here with its match in the source file.
 */
#pragma once

// A vehicle's team as it declares it in its entity attributes, and the two team
// operations (a goal for the whole team, the start of a team demo) with their answers.
// The requests refuse unknown keys: a misspelt key in a team command is an error, not a
// silently dropped goal parameter.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"

namespace tessnet_monitor::model::types::team {

// The enumerators pair with the names in describe by position, so both lists must change together.
// Swapping the first two here alone would write a follower as "planningRepresentative".
enum class TessnetTeamRole { planning_representative, follower, unknown };

struct TessnetTeamMemberSnapshot {
    std::string platform;  // "uav" or "ugv"
    std::string agent_name;
    // The default 0 lies outside the valid range, so an id that was not filled in can be told from
    // a real one. The type itself does not enforce the range.
    std::uint32_t agent_id = 0;  // 1 to 255
    TessnetTeamRole role = TessnetTeamRole::unknown;

    bool operator==(const TessnetTeamMemberSnapshot&) const = default;
};

// Equal identities have equal fields, members compared in order: a changed identity is
// how the team and formation operations notice that the team changed under them.
struct TessnetTeamIdentitySnapshot {
    std::string team_id;
    std::string state;
    std::string swarm_id;
    // Order counts in the comparison: the same two members listed the other way round make a
    // different identity.
    std::vector<TessnetTeamMemberSnapshot> members;
    TessnetTeamRole role = TessnetTeamRole::unknown;
    // An empty value is written as null.
    std::optional<std::string> planner_agent_id;  // only on a valid identity
    // Takes part in the comparison too, so an identity that only turns invalid already counts as
    // changed.
    bool valid = false;

    bool operator==(const TessnetTeamIdentitySnapshot&) const = default;
};

// No member is optional, so each key must be present. The 0 on the stamp is a starting value for
// code that builds the struct, not a fallback for a missing key.
struct TessnetTeamGoalRequest {
    std::string vehicle_key;
    std::string team_id;
    std::string frame_id;
    // Kept as an integer because a double is exact only up to 2^53, which is about 104 days in
    // nanoseconds.
    std::uint64_t source_stamp_ns = 0;
    operations::formation::TessnetFormationPose pose;

    bool operator==(const TessnetTeamGoalRequest&) const = default;
};

struct TessnetTeamDemoStartRequest {
    std::string vehicle_key;
    std::string team_id;
    std::string demo_id;

    bool operator==(const TessnetTeamDemoStartRequest&) const = default;
};

// A failure has the same shape as a success, with the reason in the message. No member is
// optional, so a text that was not filled in is written as "" and not as null.
struct TessnetTeamGoalResult {
    bool success = false;
    std::string message;
    std::string vehicle_key;
    std::string connection_id;
    std::string session_id;  // a text here, unlike the command acknowledgement
    std::string team_id;
    std::string planner_agent_id;

    bool operator==(const TessnetTeamGoalResult&) const = default;
};

struct TessnetTeamDemoStartResult {
    bool success = false;
    std::string message;
    std::string vehicle_key;
    std::string connection_id;
    std::string session_id;
    std::string team_id;
    std::string demo_id;
    std::string target_agent_name;
    // As with a member's id, 0 means that no target was filled in.
    std::uint32_t target_agent_id = 0;

    bool operator==(const TessnetTeamDemoStartResult&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetTeamRole>) {
    // Only names are passed, in the enumerators' order; nothing here ties a name to its enumerator
    // except its place.
    return vantor::record::enumeration<TessnetTeamRole>("TessnetTeamRole", "planningRepresentative",
                                                        "follower", "unknown");
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamMemberSnapshot>) {
    using R = TessnetTeamMemberSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetTeamMemberSnapshot", field("platform", &R::platform),
                                     field("agentName", &R::agent_name),
                                     field("agentId", &R::agent_id), field("role", &R::role));
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamIdentitySnapshot>) {
    using R = TessnetTeamIdentitySnapshot;
    using vantor::record::field;
    // The members' own description is used for each element, so a change to the member record also
    // changes the written identity.
    return vantor::record::record<R>(
        "TessnetTeamIdentitySnapshot", field("teamId", &R::team_id), field("state", &R::state),
        field("swarmId", &R::swarm_id), field("members", &R::members), field("role", &R::role),
        field("plannerAgentId", &R::planner_agent_id), field("valid", &R::valid));
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamGoalRequest>) {
    using R = TessnetTeamGoalRequest;
    using vantor::record::field;
    // The refusal is part of the returned description, so it must stay in this chain. With it a
    // key such as "frameID" is reported as unknown instead of being ignored, as the waypoint
    // requests do with a stray key.
    return vantor::record::record<R>("TessnetTeamGoalRequest", field("vehicleKey", &R::vehicle_key),
                                     field("teamId", &R::team_id), field("frameId", &R::frame_id),
                                     field("sourceStampNs", &R::source_stamp_ns),
                                     field("pose", &R::pose))
        .refusing_unknown_fields();
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamDemoStartRequest>) {
    using R = TessnetTeamDemoStartRequest;
    using vantor::record::field;
    // Strict like the goal request: these three keys and no others.
    return vantor::record::record<R>("TessnetTeamDemoStartRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("teamId", &R::team_id), field("demoId", &R::demo_id))
        .refusing_unknown_fields();
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamGoalResult>) {
    using R = TessnetTeamGoalResult;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTeamGoalResult", field("success", &R::success), field("message", &R::message),
        field("vehicleKey", &R::vehicle_key), field("connectionId", &R::connection_id),
        field("sessionId", &R::session_id), field("teamId", &R::team_id),
        field("plannerAgentId", &R::planner_agent_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamDemoStartResult>) {
    using R = TessnetTeamDemoStartResult;
    using vantor::record::field;
    // The target's name and id are separate flat keys, not a nested member object.
    return vantor::record::record<R>(
        "TessnetTeamDemoStartResult", field("success", &R::success), field("message", &R::message),
        field("vehicleKey", &R::vehicle_key), field("connectionId", &R::connection_id),
        field("sessionId", &R::session_id), field("teamId", &R::team_id),
        field("demoId", &R::demo_id), field("targetAgentName", &R::target_agent_name),
        field("targetAgentId", &R::target_agent_id));
}

}  // namespace tessnet_monitor::model::types::team

// These keep each including file from instantiating the templates again; the definitions come from
// the one source file that lists the same types.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::team::TessnetTeamMemberSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::team::TessnetTeamIdentitySnapshot);
VANTOR_RECORD_EXTERN_WRITERS(
    std::optional<tessnet_monitor::model::types::team::TessnetTeamIdentitySnapshot>);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::team::TessnetTeamGoalRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::team::TessnetTeamDemoStartRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::team::TessnetTeamGoalResult);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::team::TessnetTeamDemoStartResult);
