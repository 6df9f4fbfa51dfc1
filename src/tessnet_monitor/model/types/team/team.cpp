/*
 * Holds the instantiations for the team types that the header declares extern; the two lists must
 * stay in step.
 */
#include "tessnet_monitor/model/types/team/team.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::team::TessnetTeamMemberSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::team::TessnetTeamIdentitySnapshot);
// An optional identity is a separate type to the templates, so the plain identity's line does not
// cover it.
VANTOR_RECORD_INSTANTIATE_WRITERS(
    std::optional<tessnet_monitor::model::types::team::TessnetTeamIdentitySnapshot>);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::team::TessnetTeamGoalRequest);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::team::TessnetTeamDemoStartRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::team::TessnetTeamGoalResult);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::team::TessnetTeamDemoStartResult);
