// The look-ups' order of checks and their texts, and the local detach, on a state filled
// by hand.
#include "tessnet_monitor/actions/vehicle_context.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/actions/attachment_authority/local_detach.hpp"
#include "tessnet_monitor/actions/topics.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"

namespace tessnet_monitor::actions {
namespace {

using model::TessnetMonitorInner;

// Each test gets a fresh state and fills it through `add` and `connect`. Nothing links the two
// helpers, so a test can have a vehicle whose connection does not exist.
struct LookUps : ::testing::Test {
    // Declared before `state`, which takes its clock from here, so it is built first and destroyed
    // last.
    model::testing::ManualClock clock;
    model::SharedMonitorState state = model::create_tessnet_monitor_state({clock.clock(), {}, {}});

    // Runs `f` on the inner state as the look-ups themselves do. A look-up must not be called from
    // inside `f`, since it would enter `with_monitor_state` a second time.
    template <class F>
    auto locked(F&& f) {
        return model::with_monitor_state(*state, std::forward<F>(f));
    }

    void add(const std::string& key, const std::string& connection_id, bool attached) {
        locked([&](TessnetMonitorInner& inner) {
            model::VehicleContext v;
            v.vehicle_key = key;
            v.connection_id = connection_id;
            // The entity uid is what follows the first "::": for "c1::uav-1" the separator is at
            // 2, so the text from 4 on gives "uav-1". The key must contain the separator.
            v.entity_uid = key.substr(key.find("::") + 2);
            v.attached = attached;
            inner.vehicles.emplace(key, std::move(v));
        });
    }

    void connect(const std::string& id, model::ConnectionState link = model::ConnectionState::active) {
        locked([&](TessnetMonitorInner& inner) {
            // The context takes the manual clock's time, so its stamps agree with those the tests
            // set.
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = id;
            c.directory_revision = "rev-4";
            c.state = link;
            inner.connections.emplace(id, std::move(c));
        });
    }
};

using ::tessnet_monitor::model::testing::error_of;

// Each vehicle here fails at a different check: "c1::nobody" is not stored, "c1::detached" has a
// connection but no attachment, and "c9::orphan" is attached to a connection that was never added.
TEST_F(LookUps, ChecksRunInTheOrderVehicleAttachmentConnection) {
    add("c1::detached", "c1", false);
    add("c9::orphan", "c9", true);
    connect("c1");
    EXPECT_EQ(error_of(vehicle_route(*state, "c1::nobody", true)), "unknown vehicle: c1::nobody");
    EXPECT_EQ(error_of(vehicle_route(*state, "c1::detached", true)), kNotAttachedText);
    EXPECT_EQ(error_of(vehicle_context(*state, "c1::detached")), kNotAttachedText);
    EXPECT_EQ(error_of(vehicle_route(*state, "c9::orphan", true)), kConnectionGoneText);
    EXPECT_EQ(error_of(vehicle_context(*state, "c9::orphan")), kConnectionGoneText);

    // The same vehicle that was refused above passes once attachment is not required, and the
    // route carries the revision of its connection.
    auto route = vehicle_route(*state, "c1::detached", false);
    ASSERT_TRUE(std::holds_alternative<VehicleRoute>(route));
    EXPECT_EQ(std::get<VehicleRoute>(route).entity_uid, "detached");
    EXPECT_EQ(std::get<VehicleRoute>(route).directory_revision, "rev-4");
}

// An interrupted link is no error for `vehicle_context`: the look-up succeeds and only the
// readiness flag stays false.
TEST_F(LookUps, AnInterruptedLinkStillGivesAContextWithoutLocalization) {
    connect("c1", model::ConnectionState::interrupted);
    add("c1::uav-1", "c1", true);
    auto context = vehicle_context(*state, "c1::uav-1");
    ASSERT_TRUE(std::holds_alternative<VehicleActionContext>(context));
    EXPECT_FALSE(std::get<VehicleActionContext>(context).localization_ready);
    // `add` sets no localization, so there is no pose to take a frame from.
    EXPECT_EQ(std::get<VehicleActionContext>(context).navigation_frame_id, "");
}

// The connection is in session 7. A localization stamped 7 counts, while one stamped 6 or 0 does
// not, although its pose is just as fresh.
TEST_F(LookUps, OnlyALocalizationOfTheCurrentSessionIsTrusted) {
    connect("c1");
    add("c1::uav-1", "c1", true);
    struct Case {
        std::uint64_t localization_session;
        bool ready;
    };
    // All rounds use the same vehicle; each overwrites the localization left by the one before.
    for (const Case& c : {Case{7, true}, Case{6, false}, Case{0, false}}) {
        locked([&](TessnetMonitorInner& inner) {
            inner.connections.at("c1").session_id = 7;
            model::LocalizationContext l;
            l.status_code = 1;
            // Both instants are the current time, so age cannot be what makes a case fail; the
            // session number is the only thing that differs.
            l.input_instant = l.pose_instant = clock.steady_now();
            l.pose = model::LocalizationPose{};
            l.session_id = c.localization_session;
            inner.vehicles.at("c1::uav-1").localization = l;
        });
        auto context = vehicle_context(*state, "c1::uav-1");
        ASSERT_TRUE(std::holds_alternative<VehicleActionContext>(context));
        EXPECT_EQ(std::get<VehicleActionContext>(context).localization_ready, c.ready) << c.localization_session;
    }
}

TEST_F(LookUps, TopicsAndProfiles) {
    connect("c1");
    locked([](TessnetMonitorInner& inner) {
        auto& c = inner.connections.at("c1");
        // Only "odometry" has a stream and only "cloud" has a descriptor, so the stream look-up
        // and the topic list are exercised apart from each other.
        c.stream_topic_names["uav-1.odometry"] = "odometry";
        model::TessnetTopicListSnapshot list;
        model::TessnetTopicDescriptor scene;
        scene.name = "cloud";
        scene.type_name = "PointCloud";
        scene.visual_role = "scene.points";
        list.topics.push_back(scene);
        c.topic_list = list;
    });
    auto uid = stream_uid_for_topic(*state, "c1", "odometry");
    ASSERT_TRUE(std::holds_alternative<std::string>(uid));
    EXPECT_EQ(std::get<std::string>(uid), "uav-1.odometry");
    // The connection exists but no stream carries "gps"; the next check uses an unknown connection
    // and must get the other text.
    EXPECT_EQ(error_of(stream_uid_for_topic(*state, "c1", "gps")), "topic is not in current Wire v2 stream catalog: gps");
    EXPECT_EQ(error_of(stream_uid_for_topic(*state, "c7", "gps")), "unknown connection: c7");

    EXPECT_EQ(topic_type_name(*state, "c1", "cloud"), "PointCloud");
    EXPECT_EQ(topic_type_name(*state, "c1", "gps"), "unknown");
    struct Case {
        const char* topic;
        bool visual;
    };
    // "cloud" is visual through its descriptor, though its name has no prefix. "visual.depth" has
    // no descriptor and goes by its name, and "visual" fails because the prefix includes the dot.
    for (const Case& c : {Case{"cloud", true}, Case{"visual.depth", true}, Case{"visual", false}, Case{"gps", false}}) {
        EXPECT_EQ(topic_requires_visual(*state, "c1", c.topic), c.visual) << c.topic;
    }
    // The connection is looked at before the runtime.
    EXPECT_EQ(error_of(require_profile(*state, "c7", "org.tessnet.telemetry")), "unknown TessNet connection: c7");
    // "c1" is known, so this call gets past the connection check and returns the runtime's error.
    EXPECT_EQ(error_of(require_profile(*state, "c1", "org.tessnet.telemetry")), "TessNet runtime stopped");
}

// Fills the state with two vehicles on one connection, detaches the first and checks both what
// goes and what stays. The uids "uav-1" and "uav-10" are chosen because one begins with the other:
// matching on the bare uid without the dot would also drop the other entity's stream.
TEST_F(LookUps, LocalDetachForgetsTheVehicleAndOnlyItsOwnStreams) {
    connect("c1");
    add("c1::uav-1", "c1", true);
    add("c1::uav-2", "c1", true);
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at("c1::uav-1");
        v.authority_leases.emplace("com.kestrane.vantor",
                                   model::AuthorityLease::create("com.kestrane.vantor", clock.steady_now()));
        v.continuous_control = model::ContinuousControl{};
        v.action_labels[3] = "takeoff";
        auto& c = inner.connections.at("c1");
        c.attached_vehicle_keys = {"c1::uav-1", "c1::uav-2"};
        c.catalog_stream_uids = {"uav-1.odometry", "uav-10.odometry"};
        c.subscribed_stream_uids = {"uav-1.odometry", "uav-10.odometry"};
        c.topic_samples["uav-1.odometry"] = {};
        c.topic_samples["uav-10.odometry"] = {};
        // Subscriptions are kept by stream uid: the endpoint's own stream "odometry" shares
        // only a name with the vehicle's topic and stays.
        c.stream_topic_names["uav-1.odometry"] = "odometry";
        c.topic_subscriptions["uav-1.odometry"] = {};
        c.topic_subscriptions["odometry"] = {};
        // The stream uid "cam-a" does not name the entity; only this binding ties it to "uav-1",
        // and the sample and the missing-since mark must go with it.
        c.visual_stream_bindings["cam-a"] = {"uav-1", "scene.camera"};
        c.visual_samples["cam-a"] = {};
        c.visual_streams_missing_since_ms["cam-a"] = 5;
        // The selected localization stream is the entity's whatever its name.
        c.localization_selections["uav-1"].stream_uid = "pose.main";
        // The third catalog entry. It is subscribed and sampled like the others, but only the
        // localization selection links it to "uav-1".
        c.catalog_stream_uids.insert("pose.main");
        c.subscribed_stream_uids.insert("pose.main");
        c.topic_samples["pose.main"] = {};
        model::PendingTopicSubscriptionRequest pending;
        // This stream is in neither the catalog nor the subscriptions, so the pending request can
        // only be matched by the entity uid in its own stream uid.
        pending.stream_uid = "uav-1.battery";
        c.pending_topic_subscriptions[9] = pending;
        // The selection names the vehicle to be detached and the active authority names the other
        // one, so the first must be cleared and the second kept.
        inner.selected_vehicle_key = "c1::uav-1";
        inner.active_authority_vehicle_key = "c1::uav-2";
    });
    // An unknown key must not leave a note that claims a detachment.
    detach_locally(*state, "c1::nobody");
    EXPECT_NE(locked([](TessnetMonitorInner& inner) { return inner.last_note; }), "detached entity locally: c1::nobody");

    detach_locally(*state, "c1::uav-1");
    locked([](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at("c1::uav-1");
        EXPECT_FALSE(v.attached);
        EXPECT_EQ(v.authority_state, "RELEASED");
        EXPECT_TRUE(v.authority_leases.empty());
        EXPECT_FALSE(v.continuous_control);
        EXPECT_TRUE(v.action_labels.empty());
        const auto& c = inner.connections.at("c1");
        EXPECT_EQ(c.attached_vehicle_keys, std::vector<std::string>{"c1::uav-2"});
        // Both "uav-1.odometry" and "pose.main" are gone, the second through the selection and not
        // through its name.
        EXPECT_EQ(c.subscribed_stream_uids, std::set<std::string>{"uav-10.odometry"});
        EXPECT_EQ(c.topic_samples.count("uav-10.odometry"), 1u) << "another entity's stream is kept";
        EXPECT_EQ(c.topic_samples.count("uav-1.odometry"), 0u);
        EXPECT_EQ(c.topic_subscriptions.count("uav-1.odometry"), 0u);
        EXPECT_EQ(c.topic_subscriptions.count("odometry"), 1u) << "another stream's subscription is kept";
        EXPECT_TRUE(c.visual_samples.empty());
        EXPECT_TRUE(c.visual_streams_missing_since_ms.empty());
        EXPECT_TRUE(c.pending_topic_subscriptions.empty());
        EXPECT_EQ(c.topic_samples.count("pose.main"), 0u);
        // The three are the two odometry streams and "pose.main": detaching ends the subscriptions
        // but does not change what the connection offers.
        EXPECT_EQ(c.catalog_stream_uids.size(), 3u) << "the catalog stays";
        EXPECT_EQ(c.localization_selections.at("uav-1").stream_uid, "pose.main") << "so does the selection";
        EXPECT_FALSE(inner.selected_vehicle_key);
        EXPECT_EQ(inner.active_authority_vehicle_key, "c1::uav-2");
        EXPECT_EQ(inner.last_note, "detached entity locally: c1::uav-1");
    });
}

}  // namespace
}  // namespace tessnet_monitor::actions
