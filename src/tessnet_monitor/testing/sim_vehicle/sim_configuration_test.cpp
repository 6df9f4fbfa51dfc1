// The simulated vehicle's configuration service: apply and the scheme operations keep the
// revisions they were based on, and the active and read-only schemes stay.
#include "tessnet_monitor/testing/sim_vehicle/sim_configuration.hpp"

#include <gtest/gtest.h>

#include "tessnet/v2/configuration.hpp"
#include "tessnet/v2/configuration_variants.hpp"

namespace tessnet_monitor::testing {
namespace {

namespace wire = tessnet::configuration;
namespace variants = tessnet::configuration_variants;

// These ids must match the ones maintenance_configuration() serves. The tests use them for three
// behaviours: the planner has schemes and needs an apply, control has no schemes but still needs
// an apply, and the environment takes a patch at once and refuses apply.
const std::string kPlanner = "vantor.params.vantor_uav_planner";
const std::string kControl = "vantor.params.uav_control";
const std::string kEnvironment = "vantor.env.device";

// Sends a request through the same encoded bytes a client would send and decodes the answer as
// Reply, so the caller names the reply type and the operation that belong together. The checks are
// EXPECT because gtest's ASSERT macros need a function returning void.
template <class Reply, class Request>
Reply ask(SimConfiguration& c, std::uint8_t operation, const Request& request) {
    const auto bytes = request.encode();
    EXPECT_TRUE(bytes.has_value());
    const auto reply = answer_configuration(c, operation, *bytes);
    EXPECT_TRUE(reply.has_value());
    // A reply's operation is its request's plus one, so a get sent as 5 is answered as 6.
    EXPECT_EQ(reply->operation, operation + 1);
    auto decoded = Reply::decode(reply->payload);
    EXPECT_TRUE(decoded.has_value()) << reply->type_name;
    return *decoded;
}

// An empty variant asks for the plain snapshot, which for a resource with schemes shows the active
// one.
wire::ConfigSnapshot get(SimConfiguration& c, const std::string& resource, const std::string& variant) {
    return ask<wire::ConfigResourceGetResponse>(c, 5, wire::ConfigResourceGetRequest{resource, variant}).snapshot;
}

// Sends a single path and value based on the given revision. The whole response is returned
// because callers need the status, the snapshot with the revision for their next request, and the
// effects.
wire::ConfigResourcePatchResponse patch(SimConfiguration& c, const std::string& resource, const std::string& variant,
                                        const std::string& revision, const std::string& path, wire::ConfigValue value) {
    return ask<wire::ConfigResourcePatchResponse>(
        c, 7, wire::ConfigResourcePatchRequest{resource, variant, revision, {{path, std::move(value)}}, false});
}

// Apply names the resource but no scheme; for the planner the revision is therefore that of the
// active scheme's snapshot.
wire::ConfigResourceApplyResponse apply(SimConfiguration& c, const std::string& resource, const std::string& revision) {
    return ask<wire::ConfigResourceApplyResponse>(c, 9, wire::ConfigResourceApplyRequest{resource, revision});
}

TEST(SimConfiguration, DescribesEachResourceWithItsOwnFields) {
    auto c = maintenance_configuration();
    const auto described =
        ask<wire::ConfigResourceDescribeResponse>(c, 3, wire::ConfigResourceDescribeRequest{kControl, "zh-CN"});
    // Exactly one field shows that the planner's fields are not mixed into the control module's
    // description.
    ASSERT_EQ(described.fields.size(), 1u);
    EXPECT_EQ(described.fields[0].path, "control.max_tilt_deg");
    EXPECT_FALSE(described.descriptor.variants_supported);
}

struct ApplyCase {
    const char* name;
    std::string resource;
    // Empty for a resource without schemes.
    std::string variant;
    std::string path;
    wire::ConfigValue value;
    // Expected twice: in the patch reply, as what an apply would need, and in the reply of the
    // apply that carries it out.
    wire::ConfigRequirement requirement;
    wire::ConfigApplyOutcome outcome;
    // gtest finds this by argument-dependent lookup and prints the case name in place of the
    // struct's raw bytes.
    friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
};

class SimConfigurationApply : public ::testing::TestWithParam<ApplyCase> {};

// A patch leaves the change pending; the apply based on its revision carries it out with the
// field's requirement, and an apply based on an older revision is refused.
TEST_P(SimConfigurationApply, PatchThenApply) {
    const auto& tc = GetParam();
    auto c = maintenance_configuration();
    // Each test builds its own configuration, whose snapshots start at revision "1". The patch
    // moves the revision to "2" while the applied revision stays at "1", and that gap is the
    // pending change.
    const auto patched = patch(c, tc.resource, tc.variant, "1", tc.path, tc.value);
    ASSERT_EQ(patched.status, wire::ConfigStatus::Ok);
    EXPECT_EQ(patched.snapshot.revision, "2");
    EXPECT_EQ(patched.snapshot.applied_revision, "1");
    EXPECT_EQ(patched.effects.requirement, tc.requirement);

    // The outdated apply comes first on purpose: the restart case still reports its requirement in
    // the next apply, so a refused apply must leave the pending change in place.
    EXPECT_EQ(apply(c, tc.resource, "1").status, wire::ConfigStatus::Conflict);
    const auto applied = apply(c, tc.resource, "2");
    ASSERT_EQ(applied.status, wire::ConfigStatus::Ok);
    EXPECT_EQ(applied.revision, "2");
    EXPECT_EQ(applied.outcome, tc.outcome);
    EXPECT_EQ(applied.effects.requirement, tc.requirement);
    EXPECT_EQ(get(c, tc.resource, tc.variant).applied_revision, "2");
    // Applied once: nothing remains pending for the next apply.
    EXPECT_EQ(apply(c, tc.resource, "2").effects.requirement, wire::ConfigRequirement::None);
}

// "hot" and "restart" patch the same scheme and differ only in the field, which decides whether
// apply finishes at once or schedules a restart. "plain" takes the same path without a scheme.
INSTANTIATE_TEST_SUITE_P(
    Policies, SimConfigurationApply,
    ::testing::Values(ApplyCase{"hot", kPlanner, "field", "grid_map.depth_fx", std::string("600"),
                                wire::ConfigRequirement::None, wire::ConfigApplyOutcome::Applied},
                      ApplyCase{"restart", kPlanner, "field", "planner.max_speed", 7.5,
                                wire::ConfigRequirement::ComponentRestart, wire::ConfigApplyOutcome::RestartScheduled},
                      ApplyCase{"plain", kControl, "", "control.max_tilt_deg", 25.0, wire::ConfigRequirement::None,
                                wire::ConfigApplyOutcome::Applied}),
    [](const auto& p) { return std::string(p.param.name); });

// The value is written under the scheme id "field" and read back under the empty id. The read
// follows the apply, so nothing here settles what the plain snapshot shows while a change is still
// pending.
TEST(SimConfiguration, AppliedSchemeValuesReachThePlainSnapshot) {
    auto c = maintenance_configuration();
    ASSERT_EQ(patch(c, kPlanner, "field", "1", "planner.max_speed", 9.0).status, wire::ConfigStatus::Ok);
    ASSERT_EQ(apply(c, kPlanner, "2").status, wire::ConfigStatus::Ok);
    const auto plain = get(c, kPlanner, "");
    const auto speed = std::find_if(plain.values.begin(), plain.values.end(), [](const auto& v) { return v.path == "planner.max_speed"; });
    // Stops the test before the iterator is dereferenced if the path is absent.
    ASSERT_NE(speed, plain.values.end());
    EXPECT_EQ(speed->value, wire::ConfigValue{9.0});
}

TEST(SimConfiguration, EnvironmentIsWrittenWithoutApply) {
    auto c = maintenance_configuration();
    const auto patched = patch(c, kEnvironment, "", "1", "network.hostname", std::string("sim-host"));
    ASSERT_EQ(patched.status, wire::ConfigStatus::Ok);
    EXPECT_EQ(patched.snapshot.applied_revision, patched.snapshot.revision);
    // The revision passed is the current one, so the refusal comes from the resource not
    // supporting apply and not from a conflict.
    EXPECT_EQ(apply(c, kEnvironment, patched.snapshot.revision).status, wire::ConfigStatus::Unsupported);
}

TEST(SimConfiguration, ConcurrentEditMakesTheFirstPatchOfItsPathConflict) {
    auto c = maintenance_configuration();
    c.concurrent_edit_paths = {"planner.max_speed"};
    // The other client's write takes the snapshot from "1" to "2" before this patch is checked, so
    // its "1" is out of date. The refusal still carries the current snapshot, and a retry based on
    // "2" succeeds because the edit happens once per path.
    const auto first = patch(c, kPlanner, "field", "1", "planner.max_speed", 6.0);
    EXPECT_EQ(first.status, wire::ConfigStatus::Conflict);
    EXPECT_EQ(first.snapshot.revision, "2");
    EXPECT_EQ(patch(c, kPlanner, "field", "2", "planner.max_speed", 6.0).status, wire::ConfigStatus::Ok);
}

struct DeleteCase {
    const char* name;
    std::string variant;
    std::string revision;
    wire::ConfigStatus status;
    // Whether the id is listed after the request; false as well for an id that never existed.
    bool kept;
    friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }
};

class SimConfigurationDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(SimConfigurationDelete, OnlyAnEditableInactiveSchemeGoes) {
    const auto& tc = GetParam();
    auto c = maintenance_configuration();
    const auto deleted = ask<variants::ConfigResourceVariantDeleteResponse>(
        c, 19, variants::ConfigResourceVariantDeleteRequest{kPlanner, tc.variant, tc.revision});
    EXPECT_EQ(deleted.status, tc.status) << deleted.message;
    const auto listed = ask<variants::ConfigResourceVariantListResponse>(c, 11, variants::ConfigResourceVariantListRequest{kPlanner});
    const bool kept = std::any_of(listed.variants.begin(), listed.variants.end(), [&](const auto& v) { return v.id == tc.variant; });
    EXPECT_EQ(kept, tc.kept);
}

// Each refusal has one cause: "active" and "readOnly" pass the current revision "1", while "stale"
// names the deletable "lab" with "0". Case names become part of the test names, where gtest allows
// no hyphen, hence "readOnly".
INSTANTIATE_TEST_SUITE_P(
    Schemes, SimConfigurationDelete,
    ::testing::Values(DeleteCase{"active", "field", "1", wire::ConfigStatus::Invalid, true},
                      DeleteCase{"readOnly", "standard", "1", wire::ConfigStatus::Invalid, true},
                      DeleteCase{"stale", "lab", "0", wire::ConfigStatus::Conflict, true},
                      DeleteCase{"editable", "lab", "1", wire::ConfigStatus::Ok, false},
                      DeleteCase{"unknown", "none", "1", wire::ConfigStatus::NotFound, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SimConfiguration, ActivateCreateAndClear) {
    auto c = maintenance_configuration();
    using Activate = variants::ConfigResourceVariantActivateRequest;
    using Activated = variants::ConfigResourceVariantActivateResponse;
    EXPECT_EQ(ask<Activated>(c, 17, Activate{kPlanner, "lab", "0"}).status, wire::ConfigStatus::Conflict);
    const auto activated = ask<Activated>(c, 17, Activate{kPlanner, "lab", "1"});
    ASSERT_EQ(activated.status, wire::ConfigStatus::Ok);
    EXPECT_EQ(activated.effects.requirement, wire::ConfigRequirement::ComponentRestart);
    auto listed = ask<variants::ConfigResourceVariantListResponse>(c, 11, variants::ConfigResourceVariantListRequest{kPlanner});
    EXPECT_EQ(listed.active_variant_id, "lab");

    // The source is the active scheme, by now "lab", and "1" is the revision the copy is based on.
    const auto created = ask<variants::ConfigResourceVariantCreateResponse>(
        c, 13, variants::ConfigResourceVariantCreateRequest{kPlanner, "night", wire::ConfigVariantSource::Active, "1"});
    ASSERT_EQ(created.status, wire::ConfigStatus::Ok) << created.message;
    EXPECT_TRUE(created.variant.mutable_variant);
    // Repeating the request with "night" already taken is a conflict and does not overwrite the
    // scheme.
    EXPECT_EQ(ask<variants::ConfigResourceVariantCreateResponse>(
                  c, 13, variants::ConfigResourceVariantCreateRequest{kPlanner, "night", wire::ConfigVariantSource::Active, "1"})
                  .status,
              wire::ConfigStatus::Conflict);

    // Activating the empty id leaves no scheme active.
    ASSERT_EQ(ask<Activated>(c, 17, Activate{kPlanner, "", "1"}).status, wire::ConfigStatus::Ok);
    listed = ask<variants::ConfigResourceVariantListResponse>(c, 11, variants::ConfigResourceVariantListRequest{kPlanner});
    EXPECT_EQ(listed.active_variant_id, "");
    // The three schemes served at the start plus "night": the refused duplicate added none, and
    // clearing the active scheme removed none.
    EXPECT_EQ(listed.variants.size(), 4u);
}

}  // namespace
}  // namespace tessnet_monitor::testing
