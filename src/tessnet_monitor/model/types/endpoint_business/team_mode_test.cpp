/*
 * Pins how a team mode request is read and how its result is written, including the exact refusal
 * texts. None of the request's five fields has a default, so leaving one out is a fault. The
 * result is built through team_mode_result, so its test covers the copying of the identity as well
 * as the JSON keys.
 */
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::endpoint_business {
namespace {

using vantor::record::from_command;
using vantor::record::testing::body_fault;
using vantor::record::testing::expect_written;
using vantor::record::testing::parsed;
using vantor::record::testing::read_both;
using vantor::record::testing::value_fault;

TEST(TeamModeRequest, ReadsTheIdentityAsTexts) {
    // The session id keeps its leading zeros because it is text; as a number, 0042 would come back
    // as 42. The object below lists its keys in reverse to show that order matters just for the
    // array form.
    const TessnetTeamModeRequest expected{"c1", "ep-1", "peer-1", "0042", true};
    EXPECT_EQ(
        read_both<TessnetTeamModeRequest>(
            R"({"enabled":true,"sessionId":"0042","peerId":"peer-1","endpointUid":"ep-1","connectionId":"c1"})"),
        expected);
    EXPECT_EQ(read_both<TessnetTeamModeRequest>(R"(["c1","ep-1","peer-1","0042",true])"), expected);
}

TEST(TeamModeRequest, RefusesWithTheReadersTexts) {
    // A missing enabled is refused and not taken as false, which would mean formation mode. When
    // several keys are missing, the first in describe's order is named, here connectionId.
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"connectionId":"c","endpointUid":"e","peerId":"p","sessionId":7,"enabled":true})",
         "invalid type: integer `7`, expected a string"},
        {R"({"connectionId":"c","endpointUid":"e","peerId":"p","sessionId":"7"})",
         "missing field `enabled`"},
        {R"({"enabled":false})", "missing field `connectionId`"},
        {R"({"connectionId":"c","endpointUid":"e","peerId":"p","sessionId":"7","enabled":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"(["c","e","p","7"])",
         "invalid length 4, expected struct TessnetTeamModeRequest with 5 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_fault<TessnetTeamModeRequest>(c.input), c.message) << c.input;
    // Column 14 is the digit 7 itself. The wrong type is reported although four other keys are
    // missing.
    EXPECT_EQ(body_fault<TessnetTeamModeRequest>(R"({"sessionId":7})"),
              "sessionId: invalid type: integer `7`, expected a string at line 1 column 14");
    // The request key is present but holds an empty array, so the fault is the array's length.
    EXPECT_EQ(from_command<TessnetTeamModeRequest>("tessnet_set_team_mode", "request",
                                                   parsed(R"({"request":[]})"))
                  .error()
                  .text,
              "invalid args `request` for command `tessnet_set_team_mode`: "
              "invalid length 0, expected struct TessnetTeamModeRequest with 5 elements");
}

TEST(TeamModeResult, HandsTheRequestsIdentityBack) {
    // Asks for true while the answer below says false, so the written enabled must come from the
    // answer.
    const TessnetTeamModeRequest request{"c1", "ep-1", "peer-1", "42", true};
    const TessnetTeamModeResult result = team_mode_result(request, false, "vehicles busy", false);
    expect_written(
        result, R"({"connectionId":"c1","endpointUid":"ep-1","peerId":"peer-1","sessionId":"42",)"
                R"("success":false,"message":"vehicles busy","enabled":false})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::endpoint_business
