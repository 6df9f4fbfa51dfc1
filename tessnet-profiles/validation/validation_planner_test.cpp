// The planner and flight-controller log families: no validation covers them, so these pin
// their wire forms, the task-state lookup and the minors they travel under.

#include <gtest/gtest.h>

#include "com/kestrane/vantor/v2/fc_log.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"
#include "testsupport/golden.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
using v2::TypeRef;

// The lookup accepts the exact enum value name and gives its number, or nullopt for anything else.
TEST(ValidationPlanner, TaskStateLookup) {
    EXPECT_EQ(uav_planning_task_state_from_name("UAV_PLANNING_TASK_HOLDING"), 4);
    EXPECT_EQ(uav_planning_task_state_from_name("UAV_PLANNING_TASK_FAILED"), 7);
    // Idle is number 0, which is still a found result. Callers must test whether the optional
    // holds a value, not whether the number is nonzero.
    EXPECT_EQ(uav_planning_task_state_from_name("UAV_PLANNING_TASK_IDLE"), 0);
    for (const char* other :
         {"uav_planning_task_holding", "UavPlanningTaskHolding", "UAV_PLANNING_TASK_HOLDIN",
          "UAV_PLANNING_TASK_", " UAV_PLANNING_TASK_HOLDING", "UAV_PLANNING_TASK_HOLDING ", ""}) {
        // The quotes in the failure text make leading and trailing spaces, and the empty name,
        // visible.
        EXPECT_EQ(uav_planning_task_state_from_name(other), std::nullopt) << '"' << other << '"';
    }
}

TEST(ValidationPlanner, WireForms) {
    // An unnamed task state decodes, keeps its number and is written back unchanged.
    const Bytes task_state_9 = {0x10, 0x09};
    vantor::UavPlanningState uav;
    ASSERT_FALSE(decode(task_state_9, &uav));
    EXPECT_EQ(uav.task_state(), 9);
    EXPECT_EQ(encode(uav), task_state_9);

    vantor::PlannerSetHomeResponse response;
    // Set beforehand so that the check below proves decode clears the old contents and does not
    // merge into them.
    response.set_accepted(true);
    ASSERT_FALSE(decode(Bytes{}, &response));
    EXPECT_FALSE(response.accepted());
    EXPECT_TRUE(response.message().empty());

    vantor::PlannerSetHomeRequest home;
    // Calling the mutable accessor marks the submessage as present though its coordinates are all
    // zero, so the origin is still written as a home position.
    home.mutable_home_m();
    home.set_frame_id("map");
    EXPECT_EQ(encode(home), ::vantor::testing::golden("profiles.planner.set_home_origin"));
    EXPECT_TRUE(encode(vantor::PlannerCancelTaskRequest{}).empty());

    // The UGV state's current waypoint is field 7, one higher than the UAV state's.
    vantor::UgvPlanningState ugv;
    ugv.mutable_current_waypoint();
    // 0x3A is 7 * 8 + 2, field 7 with wire type 2, and the 0x00 is the length of an empty but
    // present waypoint.
    EXPECT_EQ(encode(ugv), (Bytes{0x3A, 0x00}));
}

TEST(ValidationPlanner, FcLogWireForms) {
    EXPECT_TRUE(encode(vantor::FcLogListRequest{}).empty());
    vantor::FcLogPullRequest pull;
    // An id of 0 is the default and is not written, so pulling id 0 looks the same on the wire as
    // an unset id.
    EXPECT_TRUE(encode(pull).empty());
    // A negative id must survive both directions, so it is encoded and then decoded again.
    pull.set_id(-1);
    const Bytes minus_one = ::vantor::testing::golden("profiles.fc_log.pull_minus_one");
    EXPECT_EQ(encode(pull), minus_one);
    vantor::FcLogPullRequest decoded;
    ASSERT_FALSE(decode(minus_one, &decoded));
    EXPECT_EQ(decoded.id(), -1);

    vantor::FcLogReadRequest read;
    read.set_id(3);
    read.set_max_bytes(4096);
    // 0x08 is field 1 with value 3, and 0x18 is field 3. Its value 4096 takes two varint bytes,
    // low seven bits first: 0x80 gives 0 and says more follows, and 0x20 gives 32 * 128.
    EXPECT_EQ(encode(read), (Bytes{0x08, 0x03, 0x18, 0x80, 0x20}));

    vantor::FcLogListResponse list;
    // Only field 2, the two-byte text, is present, so success keeps its false default even though
    // the text says ok.
    ASSERT_FALSE(decode(Bytes{0x12, 0x02, 'o', 'k'}, &list));
    EXPECT_FALSE(list.success());
    EXPECT_EQ(list.logs_size(), 0);

    // Data is bytes, not text: bytes that are not UTF-8 come through unchanged.
    const Bytes read_response = {0x08, 0x01, 0x2A, 0x02, 0xFF, 0xFE, 0x30, 0x01};
    vantor::FcLogReadResponse chunk;
    ASSERT_FALSE(decode(read_response, &chunk));
    // 0x2A opens field 5 with length 2, and 0x30 0x01 sets field 6, the end flag.
    EXPECT_EQ(chunk.data(), std::string("\xFF\xFE"));
    EXPECT_TRUE(chunk.eof());
    EXPECT_EQ(encode(chunk), read_response);
}

TEST(ValidationPlanner, TypeRefs) {
    constexpr const char* kVantor = "com.kestrane.vantor";
    // The last number is the minor: 1 for these planner requests, 2 for the UAV state, 6 for the
    // UGV state and 19 for the log requests.
    EXPECT_EQ(type_ref_of<vantor::PlannerSetHomeRequest>(),
              (TypeRef{kVantor, "PlannerSetHomeRequest", 2, 1}));
    EXPECT_EQ(type_ref_of<vantor::PlannerCancelTaskRequest>(),
              (TypeRef{kVantor, "PlannerCancelTaskRequest", 2, 1}));
    EXPECT_EQ(type_ref_of<vantor::UavPlanningState>(),
              (TypeRef{kVantor, "UavPlanningState", 2, 2}));
    EXPECT_EQ(type_ref_of<vantor::UgvPlanningState>(),
              (TypeRef{kVantor, "UgvPlanningState", 2, 6}));
    EXPECT_EQ(type_ref_of<vantor::FcLogListRequest>(),
              (TypeRef{kVantor, "FcLogListRequest", 2, 19}));
    EXPECT_EQ(type_ref_of<vantor::FcLogPullRequest>(),
              (TypeRef{kVantor, "FcLogPullRequest", 2, 19}));
    EXPECT_EQ(type_ref_of<vantor::FcLogReadRequest>(),
              (TypeRef{kVantor, "FcLogReadRequest", 2, 19}));
    // These compare pointers, so the lookup must return the generated class's own descriptor. It
    // takes the major version but no minor.
    EXPECT_EQ(find_profile_message(kVantor, 2, "FcLogReadResponse"),
              vantor::FcLogReadResponse::descriptor());
    EXPECT_EQ(find_profile_message(kVantor, 2, "PlannerCancelTaskResponse"),
              vantor::PlannerCancelTaskResponse::descriptor());
}

}  // namespace
}  // namespace tessnet::profiles
