/*
 * Builds the answer to a team mode switch from the request's identity and the endpoint's verdict,
 * and instantiates the request's reader and the result's writer.
 */
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"

#include <utility>

namespace tessnet_monitor::model::types::endpoint_business {

TessnetTeamModeResult team_mode_result(const TessnetTeamModeRequest& request, bool success,
                                       std::string message, bool enabled) {
    // Filled by position: the four identity texts share one type, so swapping two would still
    // compile.
    return {request.connection_id,
            request.endpoint_uid,
            request.peer_id,
            request.session_id,
            success,
            std::move(message),
            enabled};
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetTeamModeRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetTeamModeResult);
