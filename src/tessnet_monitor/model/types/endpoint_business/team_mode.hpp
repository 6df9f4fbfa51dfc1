#pragma once

// Switching an endpoint's vehicles between team mode and formation mode. The request names
// the connection's identity as the caller last saw it; it applies only while that
// identity holds, and the result hands it back.

#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::endpoint_business {

// Only read.
struct TessnetTeamModeRequest {
    std::string connection_id;
    std::string endpoint_uid;
    std::string peer_id;
    // Decimal text, compared as text with the connection's: a leading zero never matches.
    std::string session_id;
    bool enabled = false;  // true team mode, false formation mode

    bool operator==(const TessnetTeamModeRequest&) const = default;
};

// Only written. A refusal (success false) is still a successful answer.
struct TessnetTeamModeResult {
    std::string connection_id;
    std::string endpoint_uid;
    std::string peer_id;
    std::string session_id;
    bool success = false;
    std::string message;
    bool enabled = false;  // the mode in force that the endpoint reports

    bool operator==(const TessnetTeamModeResult&) const = default;
};

// The identity taken over from the request; the verdict and the mode from the answer.
TessnetTeamModeResult team_mode_result(const TessnetTeamModeRequest& request, bool success,
                                       std::string message, bool enabled);

constexpr auto describe(vantor::record::type_tag<TessnetTeamModeRequest>) {
    using R = TessnetTeamModeRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTeamModeRequest", field("connectionId", &R::connection_id),
        field("endpointUid", &R::endpoint_uid), field("peerId", &R::peer_id),
        field("sessionId", &R::session_id), field("enabled", &R::enabled));
}

constexpr auto describe(vantor::record::type_tag<TessnetTeamModeResult>) {
    using R = TessnetTeamModeResult;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetTeamModeResult", field("connectionId", &R::connection_id),
        field("endpointUid", &R::endpoint_uid), field("peerId", &R::peer_id),
        field("sessionId", &R::session_id), field("success", &R::success),
        field("message", &R::message), field("enabled", &R::enabled));
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetTeamModeRequest);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetTeamModeResult);
