// The checks of the formation, team and endpoint-business requests that need no peer: the
// payload builders, and the runtime core's rules over a monitor state built by hand (the
// identities, the expiries, the reply matching, the relocalization reports).
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/formation.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/formation_publishing.hpp"
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/stream_sample.hpp"
#include "tessnet_monitor/runtime/team.hpp"
#include "tessnet_monitor/services/endpoint_business.hpp"
#include "tessnet_monitor/services/team.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
namespace vantor_v2 = com::kestrane::vantor::v2;
namespace eb = model::types::endpoint_business;
namespace formation = model::types::operations::formation;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;

using ::tessnet_monitor::model::testing::error_of;

// One text answers every refusal in the goal table, so a failing row says that the request was
// refused but not which check did it.
const std::string kGoalText = "Team goal requires nonempty teamId/frameId and a finite pose with nonzero quaternion";

// An empty error column means the request has to be accepted. The refused rows stop at the error
// text; the accepted ones are decoded again and compared field by field with what went in.
TEST(TeamGoalPayload, RefusesWhatNoVehicleCanSteerToAndSendsTheRestAsGiven) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::string team_id;
        std::string frame_id;
        formation::TessnetFormationPose pose;
        std::string error;
    };
    // The two tiny quaternions bracket the limit: a norm of 1e-7 is refused and 1e-5 passes. In
    // the overflow row every component is finite, but 1e200 squared is 1e400, beyond a double, so
    // the norm becomes infinite; checking the components alone would let it through. The last row
    // has norm 1 (0.36 + 0.64) and tests the trimming of the ids.
    const std::vector<Case> cases{
        {"tiny quaternion", "team-a", "map", {0, 0, 0, 0, 0, 0, 1e-7}, kGoalText},
        {"zero quaternion", "team-a", "map", {0, 0, 0, 0, 0, 0, 0}, kGoalText},
        {"small quaternion", "team-a", "map", {1, 2, 3, 0, 0, 0, 1e-5}, ""},
        {"blank team", "   ", "map", {0, 0, 0, 0, 0, 0, 1}, kGoalText},
        {"blank frame", "team-a", " ", {0, 0, 0, 0, 0, 0, 1}, kGoalText},
        {"position not finite", "team-a", "map", {nan, 0, 0, 0, 0, 0, 1}, kGoalText},
        {"norm overflows", "team-a", "map", {0, 0, 0, 1e200, 0, 0, 1}, kGoalText},
        {"ids trimmed", " team-a ", " map ", {1, 2, 3, 0, 0, 0.6, 0.8}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload = team::goal_payload({"k", c.team_id, c.frame_id, 9, c.pose});
        // ASSERT rather than EXPECT, because the std::get below throws when the result holds an
        // error instead of bytes. A mismatch here therefore ends the whole test and the remaining
        // rows do not run.
        ASSERT_EQ(error_of(payload), c.error);
        if (!c.error.empty()) continue;
        vantor_v2::TeamGoalRequest m;
        // decode gives a value that tests false on success, hence ASSERT_FALSE on a good payload.
        // The same convention holds for the other decodes in these tests.
        ASSERT_FALSE(tessnet::profiles::decode(std::get<model::PayloadBytes>(payload), &m));
        EXPECT_EQ(m.team_id(), "team-a");
        EXPECT_EQ(m.frame_id(), "map");
        EXPECT_EQ(m.source_stamp_ns(), 9u);
        // The row with w = 1e-5 is the telling one: dividing by the norm would send 1 instead. The
        // 0.8 row already has unit length and would look the same either way.
        EXPECT_EQ(m.target_pose().orientation().w(), c.pose.qw);  // never normalised
    }
}

// Vehicle, connection, session and team come from the context captured with the request; success,
// message and planner come from the reply.
TEST(TeamResults, CarryTheContextWithItsSessionInDecimal) {
    model::TeamContext context;
    context.vehicle_key = "c::uav-1";
    context.connection_id = "c";
    context.team.team_id = "team-a";
    // The largest 64-bit value lies far above 2^53, where JSON readers that store numbers as
    // doubles begin to round. Sent as decimal text it survives digit for digit.
    context.session_id = std::numeric_limits<std::uint64_t>::max();
    vantor_v2::TeamGoalResponse reply;
    reply.set_message("busy");
    reply.set_team_id("other");  // the reply's own team id is not used
    reply.set_planner_agent_id("alpha7");
    // The comparison is on the serialized text, so it fixes the key names and their order as well
    // as the values. Success was not set on the reply and shows up as false, the protobuf default.
    EXPECT_EQ(vantor::record::to_text(team::goal_result(context, reply)),
              R"({"success":false,"message":"busy","vehicleKey":"c::uav-1","connectionId":"c",)"
              R"("sessionId":"18446744073709551615","teamId":"team-a","plannerAgentId":"alpha7"})");
    // Session zero is printed as "0"; it is not treated as absent and left empty.
    context.session_id = 0;
    EXPECT_EQ(team::demo_result(context, vantor_v2::TeamDemoStartResponse{}).session_id, "0");
}

TEST(StartupQueueRequest, AcceptsOnlyTheListedActionsRevisionsAndItems) {
    // Builds an item with every field the table varies. The status is filled in on purpose, so
    // that the check at the end can show it being dropped on the way out.
    const auto item = [](std::string name, std::string mode, double delay, double timeout) {
        eb::TessnetStartupQueueItem i;
        i.feature_name = std::move(name);
        i.completion_mode = std::move(mode);
        i.delay_sec = delay;
        i.timeout_sec = timeout;
        i.status = "running";  // reported by the endpoint: never sent back
        return i;
    };
    // The three texts separate the groups of rules: the action, its items and the run id; the
    // revision number; and the settings of a single item. Unlike the goal table, a row here shows
    // which group refused.
    const std::string invalid = "Invalid startup queue request";
    const std::string revision = "Queue revision must be an unsigned decimal integer";
    const std::string bad_item = "Invalid startup queue item configuration";
    struct Case {
        const char* name;
        eb::TessnetStartupQueueRequest request;
        std::string error;
    };
    // Revisions are read as unsigned 64-bit decimals with an optional plus: 18446744073709551615
    // is the largest accepted and one more overflows. Item names must be unique even when the
    // modes differ, as with "a" under delay and health. The timeout must exceed the delay, so 2
    // and 2 is refused, and 3600.5 is over the upper limit. A save may carry an empty list, while
    // a skip may not carry an item.
    const std::vector<Case> cases{
        {"get", {"get", "12", "", {}}, ""},
        {"unknown action", {"launch", "1", "", {}}, invalid},
        {"skip with an item", {"skip", "1", "", {item("a", "delay", 0, 1)}}, invalid},
        {"save without items", {"save", "1", "", {}}, ""},
        {"long run id", {"get", "1", std::string(65, 'r'), {}}, invalid},
        {"plus sign", {"get", "+18446744073709551615", "", {}}, ""},
        {"empty revision", {"get", "", "", {}}, revision},
        {"minus sign", {"get", "-1", "", {}}, revision},
        {"lone plus", {"get", "+", "", {}}, revision},
        {"overflow", {"get", "18446744073709551616", "", {}}, revision},
        {"duplicate names", {"save", "1", "", {item("a", "delay", 0, 1), item("a", "health", 0, 1)}}, bad_item},
        {"timeout equals delay", {"save", "1", "", {item("a", "delay", 2, 2)}}, bad_item},
        {"timeout too long", {"save", "1", "", {item("a", "delay", 0, 3600.5)}}, bad_item},
        {"unknown mode", {"save", "1", "", {item("a", "manual", 0, 1)}}, bad_item},
        {"negative delay", {"save", "1", "", {item("a", "delay", -1, 1)}}, bad_item},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = endpoint_business::queue_request(c.request);
        EXPECT_EQ(error_of(built), c.error);
    }
    // The table looks at errors alone; this request is opened to see what is sent. The sign in
    // "+5" is gone once the revision has become the number 5.
    const auto saved = endpoint_business::queue_request({"save", "+5", "run", {item("lidar", "health", 1, 10)}});
    const auto& m = std::get<vantor_v2::StartupQueueRequest>(saved);
    EXPECT_EQ(m.expected_revision(), 5u);
    ASSERT_EQ(m.items_size(), 1);
    EXPECT_EQ(m.items(0).feature_name(), "lidar");
    EXPECT_EQ(m.items(0).timeout_sec(), 10.0);
    // The helper set the status to "running", so an empty field here proves that the builder
    // leaves it out instead of copying the item whole.
    EXPECT_TRUE(m.items(0).status().empty());
}

// Both checks are pure functions of their input and need no monitor state, which is why they are
// tested outside the hand-built fixture.
TEST(RelocalizationChecks, SeedsAndMapPaths) {
    const std::string seed_text = "Seed pose must be finite; roll/pitch must be within +/-pi";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct SeedCase {
        eb::TessnetRelocalizationSeedRequest seed;
        std::string error;
    };
    // The first row passes with NaN as roll and pitch because has_roll_pitch is false and the two
    // are then ignored. 3.141592653589793 is the double nearest to pi and is accepted, so the
    // bound is inclusive; 3.2 and -3.15 lie just outside on either side. The last two rows show
    // that the other coordinates must be finite even without roll and pitch.
    for (const SeedCase& c : std::vector<SeedCase>{{{0, 0, 0, 0, false, nan, nan}, ""},
                                                   {{0, 0, 0, 0, true, 3.141592653589793, 0}, ""},
                                                   {{0, 0, 0, 0, true, 3.2, 0}, seed_text},
                                                   {{0, 0, 0, 0, true, 0, -3.15}, seed_text},
                                                   {{nan, 0, 0, 0, false, 0, 0}, seed_text},
                                                   {{0, 0, 0, INFINITY, false, 0, 0}, seed_text}}) {
        const auto checked = endpoint_business::seed_request(c.seed);
        EXPECT_EQ(error_of(checked), c.error);
        // Of the accepted rows, the one with NaN angles gets here. Ignoring the angles is not
        // enough: they have to be replaced by zero, or NaN would travel on in the checked seed.
        if (c.error.empty() && !c.seed.has_roll_pitch) {
            EXPECT_EQ(std::get<eb::TessnetRelocalizationSeedRequest>(checked).roll, 0.0);
        }
    }
    struct PathCase {
        std::string path;
        bool accepted;
    };
    // The length limit is 512: 513 characters are refused, and the padded path has 2 + 508 + 2 =
    // 512. Two dots are refused even inside a file name such as a..b.pcd, not just as a path step.
    // The path with a NUL is given its length of 8 explicitly, since a string built from the bare
    // literal would end at "maps/a" and test nothing.
    for (const PathCase& c : std::vector<PathCase>{{std::string(512, 'a'), true},
                                                   {std::string(513, 'a'), false},
                                                   {"  " + std::string(508, 'a') + "  ", true},
                                                   {"maps/a..b.pcd", false},
                                                   {std::string("maps/a\0b", 8), false},
                                                   {"   ", false},
                                                   {"maps/site.pcd", true}}) {
        // The size is printed on failure instead of the path, which may be hundreds of equal
        // letters or contain a NUL.
        EXPECT_EQ(endpoint_business::map_path_acceptable(c.path), c.accepted) << c.path.size();
    }
}

// The type decides which keys are required and which part of the message is filled. Keys that
// belong to another type are left out without an error.
TEST(FormationPayloads, NameTheFirstMissingKeyAndBuildOnlyTheTypesShape) {
    using formation::TessnetFormationType;
    // Everything but the type stays unset, so a test adds exactly the keys it is about and the
    // rest count as missing.
    const auto request = [](TessnetFormationType type) {
        formation::TessnetFormationSetRequest r;
        r.formation_type = type;
        return r;
    };
    // A ring with its radius but no speed gets past the radius and is stopped at moveSpeedMps. The
    // bare line request below is stopped at spacingM.
    auto ring = request(TessnetFormationType::dynamic_ring);
    ring.radius_m = 5;
    EXPECT_EQ(error_of(actions::formation::set_payload(ring)), "Formation request requires moveSpeedMps");
    EXPECT_EQ(error_of(actions::formation::set_payload(request(TessnetFormationType::static_line))),
              "Formation request requires spacingM");

    // A static polygon needs no speed. The field is left out of the request and reads back as 0,
    // where the dynamic ring above was refused for the same gap.
    auto polygon = request(TessnetFormationType::static_polygon);
    polygon.side_length_m = 4;
    polygon.team_id = "  team-a ";
    vantor_v2::FormationSetRequest m;
    ASSERT_FALSE(tessnet::profiles::decode(std::get<model::PayloadBytes>(actions::formation::set_payload(polygon)), &m));
    EXPECT_EQ(m.polygon().move_speed_mps(), 0.0);
    EXPECT_EQ(m.team_id(), "team-a");

    // Spacing belongs to a line and radius to a ring. Both are given here, yet a takeoff must
    // carry neither shape, so the message is built from the type and not from whichever keys
    // happen to be present.
    auto takeoff = request(TessnetFormationType::takeoff);
    takeoff.spacing_m = 3;
    takeoff.radius_m = 2;
    ASSERT_FALSE(tessnet::profiles::decode(std::get<model::PayloadBytes>(actions::formation::set_payload(takeoff)), &m));
    EXPECT_FALSE(m.has_line());
    EXPECT_FALSE(m.has_ring());
    EXPECT_EQ(m.formation_type(), vantor_v2::FORMATION_TAKEOFF);

    // The target variant selects the mode. An odometry topic brings no pose and no frame, and both
    // must stay empty on the wire instead of being filled with defaults that look like a real
    // target.
    formation::TessnetFormationLeaderTargetRequest topic{"k", std::nullopt, {formation::TessnetFormationOdomTopicTarget{1, "/leader/odom"}}};
    vantor_v2::FormationLeaderTargetRequest t;
    ASSERT_FALSE(tessnet::profiles::decode(std::get<model::PayloadBytes>(actions::formation::leader_target_payload(topic)), &t));
    EXPECT_TRUE(t.frame_id().empty());
    EXPECT_FALSE(t.has_target_pose());
    EXPECT_EQ(t.target_mode(), vantor_v2::FORMATION_LEADER_TARGET_ODOM_TOPIC);

    // A fixed pose with a zero quaternion has no direction. The prefix of the error is pinned and
    // the detail after it is left open, so the wording of the reason can change without touching
    // this test.
    formation::TessnetFormationLeaderTargetRequest bad{
        "k", std::nullopt, {formation::TessnetFormationFixedPoseTarget{1, "map", {0, 0, 0, 0, 0, 0, 0}}}};
    EXPECT_TRUE(error_of(actions::formation::leader_target_payload(bad)).starts_with("invalid Formation leader target request: "));
}

// A monitor state with one ACTIVE connection and one attached UAV, built by hand.
struct HandBuilt : ::testing::Test {
    // Declared before the state that is created from it, so it is constructed first and destroyed
    // last. It moves only when told to, which makes ages and time stamps exact.
    model::testing::ManualClock clock;
    model::SharedMonitorState state;
    // Must stay above key, which is built from it: members are initialised in the order of their
    // declaration.
    const std::string id = "E1@127.0.0.1:9696";
    const std::string key = id + "::uav-1";

    // Direct reads and writes of the state go through here, while functions that take the whole
    // state are called outside it. The plain auto return type gives back a copy, not a reference
    // into the state. An ASSERT inside the callback leaves the callback alone and the test goes on
    // after it.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    HandBuilt() {
        // Set before the state exists. The relocalization test expects this very number as the
        // receive time, since nothing moves the clock afterwards.
        clock.set_wall_ms(1'750'000'000'000);
        state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});
        locked([&](TessnetMonitorInner& inner) {
            model::ConnectionContext c(inner.clock.steady_now());
            c.connection_id = id;
            c.endpoint_uid = "E1";
            c.peer = {"peer-1", "127.0.0.1", 9696};
            c.session_id = 41;
            c.state = model::ConnectionState::active;
            // The managed and the attached vehicles are separate lists. Formation identity depends
            // on the attached one, ground safety walks the managed one, and tests change one
            // without the other.
            c.vehicle_keys = {key};
            c.attached_vehicle_keys = {key};
            // A relocalization report is accepted for a stream listed here. The report from E2
            // further down is dropped because its stream is not in this list.
            c.catalog_stream_uids = {"E1.relocalization_state"};
            inner.connections.emplace(id, std::move(c));
            model::VehicleContext v;
            v.vehicle_key = key;
            v.connection_id = id;
            v.entity_uid = "uav-1";
            v.agent_type = "uav";
            v.availability = "online";
            v.attached = true;
            // These attributes have to agree with each other. The agent name and id join to
            // alpha7, the planner id, and alpha with 7 is also a line of the roster. Changing one
            // of them alone makes the vehicle a mismatch or a follower.
            v.attributes = {{"vantor.team_id", "team-a"},
                            {"vantor.team_state", "configured"},
                            {"vantor.team_members", "UAV:alpha:7\nUAV:bravo:8"},
                            {"vantor.team_planner_agent_id", "alpha7"},
                            {"vantor.team_role", "planner"},
                            {"vantor.agent_name", "alpha"},
                            {"vantor.agent_id", "7"}};
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    // Peer, source and session match the connection built above, so a reply is refused for what
    // the test changes and not for its origin. The correlation number picks the waiting request.
    // The channel names the entity that answers; left empty, the reply comes from the endpoint
    // itself.
    tessnet::v2::Message reply(std::string name, std::uint16_t minor, std::uint64_t correlation,
                               const google::protobuf::Message& body, std::string channel = "") {
        tessnet::v2::Message m;
        m.peer_id = "peer-1";
        m.source_uid = "E1";
        m.session_id = 41;
        m.correlation_id = correlation;
        m.operation = 2;
        m.channel = std::move(channel);
        m.type_ref = {"com.kestrane.vantor", std::move(name), 2, minor};
        m.payload = tessnet::profiles::encode(body);
        return m;
    }
};

TEST_F(HandBuilt, FormationIdentityAcceptsOnlyAMatchingConfiguredTeam) {
    const std::string roster = "Team formation requires explicit nonempty matching teamId and a configured roster";
    struct Case {
        const char* name;
        std::string team_id;
        std::map<std::string, std::string> attributes;
        std::string error;
    };
    const std::map<std::string, std::string> none;
    const std::map<std::string, std::string> unconfigured{{"vantor.team_state", "unconfigured"}};
    // The first three rows keep the fixture's team, where the id must be given and must match
    // after trimming. The others have no configured roster; there an empty id is the right one and
    // naming a team is refused.
    const std::vector<Case> cases{
        {"own team, spaces trimmed", "  team-a ", {}, ""},
        {"other team", "team-b", {}, roster},
        {"own team without an id", "", {}, roster},
        {"no team, no id", "", none, ""},
        {"no team, an id", "team-a", none, roster},
        {"unconfigured, no id", "", unconfigured, ""},
        {"unconfigured, an id", "team-a", unconfigured, roster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked([&](TessnetMonitorInner& inner) {
            auto& v = inner.vehicles.at(key);
            const auto saved = v.attributes;
            // An empty map normally means that the fixture's attributes stay. The rows whose name
            // begins with "no team" need the empty map itself, so the name is part of the logic:
            // renaming such a row would quietly test the configured team instead.
            if (c.attributes.size() != 0 || std::string(c.name).starts_with("no team")) v.attributes = c.attributes;
            const auto identity = runtime::formation_identity(inner, key, c.team_id);
            EXPECT_EQ(error_of(identity), c.error);
            // The rows share one state, so the attributes are put back before the next row runs.
            v.attributes = saved;
        });
    }
    locked([&](TessnetMonitorInner& inner) {
        const auto identity = std::get<model::FormationRequestIdentity>(runtime::formation_identity(inner, key, "team-a"));
        EXPECT_TRUE(runtime::formation_stop_scope(identity).has_value());
        EXPECT_EQ(error_of(runtime::formation_identity(inner, "nobody", "")), "Unknown formation entity");
        // The steps from here build on each other. The vehicle stays detached when the connection
        // is interrupted, and the answer changes to the inactive session, so the session is
        // checked before the attachment.
        inner.connections.at(id).attached_vehicle_keys.clear();
        EXPECT_EQ(error_of(runtime::formation_identity(inner, key, "team-a")),
                  "Formation entity must be current and attached");
        inner.connections.at(id).state = model::ConnectionState::interrupted;
        EXPECT_EQ(error_of(runtime::formation_identity(inner, key, "team-a")), "Formation session is inactive");
    });
}

TEST_F(HandBuilt, TeamCaptureChecksInOrder) {
    struct Case {
        const char* name;
        std::string team_id;
        std::map<std::string, std::string> changed;
        std::string availability;
        std::string error;
    };
    // The follower is bravo with id 8, a proper member of the roster, so it passes the team check
    // and fails only as not being the planner. A degraded vehicle may still take team requests; an
    // offline one may not.
    const std::vector<Case> cases{
        {"planner", "team-a", {}, "online", ""},
        {"degraded is enough", "team-a", {}, "degraded", ""},
        {"offline", "team-a", {}, "offline", "Team entity must be current, online and attached"},
        {"blank team", "  ", {}, "online", "Team request requires a nonempty teamId"},
        {"other team", "team-b", {}, "online", "Requested team does not match the entity's configured roster"},
        {"follower",
         "team-a",
         {{"vantor.team_role", "follower"}, {"vantor.agent_name", "bravo"}, {"vantor.agent_id", "8"}},
         "online",
         "Select this team's planning representative"},
        // The declared team already refuses an id it cannot read; one "+" both read alike.
        {"agent id with a letter", "team-a", {{"vantor.agent_id", "7a"}}, "online",
         "Requested team does not match the entity's configured roster"},
        {"agent id with a sign", "team-a", {{"vantor.agent_id", "+7"}}, "online", ""},
        {"agent id in spaces", "team-a", {{"vantor.agent_id", " 7 "}}, "online", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked([&](TessnetMonitorInner& inner) {
            auto& v = inner.vehicles.at(key);
            const auto saved = v.attributes;
            // Changes are laid over the fixture's attributes one by one, so a row names just what
            // differs. The formation identity test replaces the whole map instead.
            for (const auto& [k, value] : c.changed) v.attributes[k] = value;
            v.availability = c.availability;
            const auto context = runtime::team::capture(inner, key, c.team_id);
            EXPECT_EQ(error_of(context), c.error);
            if (c.error.empty()) {
                // The rows with "+7" and " 7 " get here too: the id is stored as the number 7,
                // whatever sign or spaces it was written with.
                EXPECT_EQ(std::get<model::TeamContext>(context).agent_id, 7u);
            }
            v.attributes = saved;
            v.availability = "online";
        });
    }
}

TEST_F(HandBuilt, ATeamRequestWhoseTeamChangesIsFailedAtTheNextExpiry) {
    // The sending half moves into the pending request and the receiving half stays here, so the
    // test sees exactly what a caller waiting for the answer would see.
    auto [completion, waiter] = vantor::async::oneshot<ReplyOr<model::TeamReply>>();
    locked([&](TessnetMonitorInner& inner) {
        auto context = std::get<model::TeamContext>(runtime::team::capture(inner, key, "team-a"));
        // The key joins the connection, its session and the correlation number. The context is a
        // snapshot of the team at the time of the request, and expiry compares it with the team as
        // it is then.
        inner.pending_team.emplace(model::SessionRequestKey{id, 41, 5},
                                   model::PendingTeamRequest{context, model::TeamGoalOperation{"map"}, std::move(completion)});
        runtime::team::expire(inner);
        EXPECT_EQ(inner.pending_team.size(), 1u);  // nothing changed yet
        // The team id, the planner and this vehicle stay the same and one member is added. That
        // alone must fail the request, so the roster itself is compared. The clock has not moved,
        // so a timeout cannot be the cause.
        inner.vehicles.at(key).attributes["vantor.team_members"] = "UAV:alpha:7\nUAV:bravo:8\nUAV:charlie:9";
        runtime::team::expire(inner);
        EXPECT_TRUE(inner.pending_team.empty());
    });
    auto got = waiter.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got.value), "Team session, entity or membership changed");
}

TEST_F(HandBuilt, TeamRepliesAreMatchedByTypeTeamAndPlanner) {
    auto [completion, waiter] = vantor::async::oneshot<ReplyOr<model::TeamReply>>();
    locked([&](TessnetMonitorInner& inner) {
        auto context = std::get<model::TeamContext>(runtime::team::capture(inner, key, "team-a"));
        inner.pending_team.emplace(model::SessionRequestKey{id, 41, 5},
                                   model::PendingTeamRequest{context, model::TeamGoalOperation{"map"}, std::move(completion)});
    });
    vantor_v2::TeamGoalResponse wrong_planner;
    wrong_planner.set_success(true);
    wrong_planner.set_team_id("team-a");
    wrong_planner.set_planner_agent_id("bravo8");
    runtime::team::process_rpc(*state, reply("TeamGoalResponse", 17, 5, wrong_planner));
    runtime::team::process_rpc(*state, reply("TeamGoalResponse", 16, 5, wrong_planner));
    // A bare refusal: success stays false, and both the team id and the planner id stay empty.
    vantor_v2::TeamGoalResponse refused;
    refused.set_message("no");
    // This reply differs from the accepted one below in its channel alone, which shows that the
    // answering entity has to match.
    runtime::team::process_rpc(*state, reply("TeamGoalResponse", 17, 5, refused, "uav-2"));  // another entity
    // The replies so far were dropped without using up the request, so the right one can still
    // complete it.
    EXPECT_FALSE(waiter.try_recv().has_value());
    // A refusal with an empty team id completes the request even though it named a team.
    runtime::team::process_rpc(*state, reply("TeamGoalResponse", 17, 5, refused, "uav-1"));
    auto got = waiter.try_recv();
    ASSERT_TRUE(got.has_value());
    // Two layers are opened: the outer one tells an answer from an error, the inner one tells
    // which kind of team reply it is. A refusal by the vehicle arrives as an ordinary reply and
    // its message reaches the caller.
    const auto& answer = std::get<vantor_v2::TeamGoalResponse>(std::get<model::TeamReply>(*got.value));
    EXPECT_EQ(answer.message(), "no");
}

TEST_F(HandBuilt, FormationRepliesOfAChangedSessionFailWithTheMembershipText) {
    auto [completion, waiter] = vantor::async::oneshot<ReplyOr<formation::TessnetFormationOperationResult>>();
    locked([&](TessnetMonitorInner& inner) {
        auto identity = std::get<model::FormationRequestIdentity>(runtime::formation_identity(inner, key, "team-a"));
        // The request is filed under session 41, so the reply finds it, but its identity says 40.
        // The mismatch is noticed on completion and turns a successful reply into an error.
        identity.session_id = 40;  // bound before a reconnect
        inner.pending_formation.emplace(model::SessionRequestKey{id, 41, 6},
                                        model::PendingFormationRequest{"FormationSetResponse", identity, std::move(completion)});
    });
    vantor_v2::FormationSetResponse set;
    set.set_success(true);
    // Session, correlation and body equal those of the next reply. The type name alone differs,
    // and it leaves the request waiting.
    runtime::formation_handler::process_rpc(*state, reply("FormationLeaderTargetResponse", 7, 6, set));  // other kind
    EXPECT_FALSE(waiter.try_recv().has_value());
    runtime::formation_handler::process_rpc(*state, reply("FormationSetResponse", 7, 6, set));
    auto got = waiter.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got.value), "Formation session, entity or team membership changed");
    // Late: only noted.
    runtime::formation_handler::process_rpc(*state, reply("FormationSetResponse", 7, 6, set));
    // The first reply removed the request, so the same reply sent again finds nothing. It ends as
    // a log line with session and correlation and changes no result.
    locked([](TessnetMonitorInner& inner) {
        ASSERT_FALSE(inner.logs.empty());
        EXPECT_EQ(inner.logs.back().message, "late or unmatched Formation RPC response session=41 correlation=6");
    });
}

TEST_F(HandBuilt, TeamModeRepliesComeFromTheEndpointAndInterruptionsDropWhatWaits) {
    auto [completion, waiter] = vantor::async::oneshot<ReplyOr<model::PayloadBytes>>();
    locked([&](TessnetMonitorInner& inner) {
        inner.pending_endpoint_business.emplace(
            model::SessionRequestKey{id, 41, 7},
            model::PendingEndpointBusinessRequest{"SetTeamModeResponse", model::TeamModeBinding{id, "E1", "peer-1", "41"},
                                                  true, std::move(completion), 19});
    });
    vantor_v2::SetTeamModeResponse on;
    on.set_success(true);
    on.set_enabled(true);
    // The same reply is sent twice, first in the name of a vehicle and then with an empty channel.
    // Team mode belongs to the endpoint, so the first is ignored and the request goes on waiting.
    runtime::endpoint_business::process_rpc(*state, reply("SetTeamModeResponse", 19, 7, on, "uav-1"));
    EXPECT_FALSE(waiter.try_recv().has_value());
    runtime::endpoint_business::process_rpc(*state, reply("SetTeamModeResponse", 19, 7, on));
    auto got = waiter.try_recv();
    ASSERT_TRUE(got.has_value());
    // The caller gets the payload as encoded bytes, not as a decoded message.
    EXPECT_EQ(std::get<model::PayloadBytes>(*got.value), tessnet::profiles::encode(on));

    auto [second, second_waiter] = vantor::async::oneshot<ReplyOr<model::PayloadBytes>>();
    locked([&](TessnetMonitorInner& inner) {
        inner.pending_endpoint_business.emplace(
            model::SessionRequestKey{id, 41, 8},
            model::PendingEndpointBusinessRequest{"StartupQueueResponse", std::nullopt, false, std::move(second), 18});
        // The stored report belongs to the session as the waiting request does, and must go with
        // it; otherwise a pose from before the interruption would still be shown.
        inner.relocalization_results[{id, 41}] = eb::TessnetRelocalizationSnapshot{};
        inner.connections.at(id).state = model::ConnectionState::interrupted;
        runtime::endpoint_business::expire(inner);
        EXPECT_TRUE(inner.pending_endpoint_business.empty());
        EXPECT_TRUE(inner.relocalization_results.empty());
    });
    // The request is dropped without an answer, so its waiter finds the channel closed instead of
    // receiving an error text. Team requests behave differently: their expiry sends a message.
    EXPECT_EQ(second_waiter.try_recv().status, vantor::async::RecvStatus::closed);
}

TEST_F(HandBuilt, RelocalizationReportsKeepTheirCountersAndTrustOnlyActiveStates) {
    const auto sample = [&](std::string state_text, bool pose_valid, double confidence) {
        vantor_v2::RelocalizationStateSnapshot r;
        r.set_state(std::move(state_text));
        r.set_pose_valid(pose_valid);
        r.set_confidence(confidence);
        // The largest count would show a detour through a double or a narrower integer, because
        // neither can hold it.
        r.set_point_count(std::numeric_limits<std::uint64_t>::max());
        protocol::StreamSample s;
        s.stream_uid = "E1.relocalization_state";
        s.data = tessnet::profiles::encode(r);
        return s;
    };
    // The envelope carries an empty report on purpose. The values checked below can come only from
    // the sample's data.
    const auto message = reply("RelocalizationStateSnapshot", 8, 0, vantor_v2::RelocalizationStateSnapshot{});
    struct Case {
        std::string state;
        double confidence;
        std::optional<bool> pose_valid;  // none: dropped
    };
    // Each row claims a valid pose. "Active" and "degraded" keep the claim, while "seeded" is
    // stored with the pose marked invalid. A NaN confidence drops the whole report, so nothing is
    // stored at all.
    for (const Case& c : std::vector<Case>{{"active", 0.9, true},
                                           {"seeded", 0.9, false},
                                           {"degraded", 0.5, true},
                                           {"active", std::numeric_limits<double>::quiet_NaN(), std::nullopt}}) {
        SCOPED_TRACE(c.state);
        // Without this, the report of the row before would be found when the current one is
        // dropped.
        locked([](TessnetMonitorInner& inner) { inner.relocalization_results.clear(); });
        runtime::endpoint_business::apply_relocalization(*state, message, sample(c.state, true, c.confidence));
        locked([&](TessnetMonitorInner& inner) {
            const auto found = inner.relocalization_results.find({id, 41});
            ASSERT_EQ(found != inner.relocalization_results.end(), c.pose_valid.has_value());
            if (!c.pose_valid) return;
            EXPECT_EQ(found->second.pose_valid, *c.pose_valid);
            EXPECT_EQ(found->second.point_count, std::numeric_limits<std::uint64_t>::max());
            EXPECT_EQ(found->second.received_at_ms, 1'750'000'000'000u);
        });
    }
    // The store is not cleared first: the last row of the table is dropped and leaves it empty. A
    // new row that stores its report must not come last, or the check below would fail for the
    // wrong reason.
    auto foreign = sample("active", true, 1);
    foreign.stream_uid = "E2.relocalization_state";
    runtime::endpoint_business::apply_relocalization(*state, message, foreign);
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.relocalization_results.empty(); }));
}

// Relocalization reports are read at 2.8 only; any other version takes the generic route.
TEST_F(HandBuilt, OnlyVersionTwoEightRelocalizationReportsAreRoutedAsSuch) {
    vantor_v2::RelocalizationStateSnapshot r;
    r.set_state("active");
    r.set_pose_valid(true);
    r.set_confidence(0.9);
    protocol::StreamSample s;
    s.stream_uid = "E1.relocalization_state";
    s.data = tessnet::profiles::encode(r);
    // Only the sending halves are kept; the receivers are gone at the end of the statement. The
    // samples have no listeners here, and the test looks at the stored report alone.
    const runtime::OutwardSenders senders{vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first,
                                          vantor::async::broadcast<model::TessnetVisualSampleEvent>(4).first,
                                          vantor::async::broadcast<model::TessnetShellOutputEvent>(4).first};
    // The version must match exactly, so both the older 7 and the newer 9 are turned away although
    // the report is the same.
    for (const auto& [minor, routed] : std::vector<std::pair<std::uint16_t, bool>>{{9, false}, {7, false}, {8, true}}) {
        SCOPED_TRACE(minor);
        locked([](TessnetMonitorInner& inner) { inner.relocalization_results.clear(); });
        auto message = reply("RelocalizationStateSnapshot", minor, 0, r);
        // The helper stamps its messages with the operation of a reply; a stream sample needs this
        // one instead.
        message.operation = 4;
        runtime::stream_handler::stream_sample::process_stream_sample(*state, message, s, senders);
        EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.relocalization_results.contains({id, 41}); }),
                  routed);
    }
}

TEST_F(HandBuilt, GroundSafetyNeedsEveryManagedVehicleFreshAndSafe) {
    const std::string unsafe = "Entity " + key + " must have fresh ground-safe state (UAV disarmed/OFF or INIT; UGV HOLD)";
    struct Case {
        const char* name;
        bool armed;
        std::uint64_t age_ms;
        std::string error;
    };
    // The age limit is inclusive: 2500 ms still counts as fresh and 2501 does not. An armed
    // vehicle is refused even when the report is new and says landed.
    for (const Case& c : std::vector<Case>{{"landed, disarmed", false, 0, ""},
                                           {"2500 ms old", false, 2500, ""},
                                           {"2501 ms old", false, 2501, unsafe},
                                           {"armed", true, 0, unsafe}}) {
        SCOPED_TRACE(c.name);
        locked([&](TessnetMonitorInner& inner) {
            model::TessnetFlightControlStateSnapshot f;
            f.armed = c.armed;
            f.landed = true;
            // The manual clock stands still between this and the check, so the age is exact to the
            // millisecond.
            f.received_at_ms = inner.now_ms() - c.age_ms;
            inner.vehicles.at(key).flight_control_state = f;
        });
        EXPECT_EQ(error_of(endpoint_business::ground_safe(*state, id)), c.error);
    }
    // Adds a managed key that has no vehicle behind it. An entity that cannot be looked up must
    // block the answer, not be skipped.
    locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).vehicle_keys.push_back(id + "::gone"); });
    // The last row left the real vehicle armed. It is made safe and fresh again so that the
    // missing one is the sole reason for a refusal.
    locked([&](TessnetMonitorInner& inner) {
        auto& f = *inner.vehicles.at(key).flight_control_state;
        f.armed = false;
        f.received_at_ms = inner.now_ms();
    });
    EXPECT_EQ(error_of(endpoint_business::ground_safe(*state, id)), "Managed entity is unavailable");
    EXPECT_EQ(error_of(endpoint_business::ground_safe(*state, "nope")), "unknown endpoint");
}

}  // namespace
}  // namespace tessnet_monitor::services
