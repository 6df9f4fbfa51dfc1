// Authority leases as a vehicle on the exports judges a station's goals: the lease scope of
// a goal is its type namespace, so a vendor goal type needs the vendor lease and the
// mobility lease alone does not admit it. Two runtimes on 127.0.0.1.
#include <gtest/gtest.h>

#include "libtessnet_ffi/capi/runtime_family_testing.hpp"
#include "libtessnet_ffi/wire/authority.hpp"

namespace {

using namespace tessnet_capi_testing;

const std::string kVendor = "com.kestrane.vantor";
const std::string kMobility = "org.tessnet.mobility";
const std::string kEntity = "ugv-1";

// A station with one ready session on a vehicle that manages kEntity.
class CapiLeases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(station_.start_result(), 0);
        ASSERT_EQ(vehicle_.start_result(), 0);
        const tessnet_v2_string_view_t uids[] = {sv(kEntity)};
        ASSERT_EQ(tessnet_v2_runtime_set_entity_uids(vehicle_.handle(), uids, 1), 0);
        auto link = connect(station_, vehicle_);
        ASSERT_TRUE(link);
        link_ = *link;
        session_ = tessnet_v2_runtime_open_session(station_.handle(), sv(link_.to_vehicle));
        ASSERT_TRUE(station_.events().wait_for(session_in(session_, 4)));
        ASSERT_TRUE(vehicle_.events().wait_for(session_in(session_, 4)));
    }

    tessnet_v2_target_view_t entity_target() const { return {2, &entity_view_, 1}; }

    // Acquires the lease of a scope and returns the status code of the vehicle's reply.
    std::optional<std::uint16_t> acquire(const std::string& scope) {
        const auto body = tessnet::v2::encode(tessnet::v2::AuthorityRequest{scope, 60'000, false});
        const std::string core = "tessnet.core";
        const std::string name = "authority.request";
        const tessnet_v2_type_ref_view_t type{sv(core), 2, 0, sv(name)};
        const auto target = entity_target();
        tessnet_v2_message_handle_t sent{};
        if (tessnet_v2_runtime_publish(station_.handle(), sv(link_.to_vehicle), session_, 2, 1, &target, &type,
                                       {body.data(), body.size()}, 0, 8000, 1, {nullptr, 0}, &sent) != 0) {
            return std::nullopt;
        }
        const auto reply = station_.events().wait_for([&](const Event& e) {
            return e.kind == 1 && e.family == 2 && e.operation == 4 && e.correlation_id == sent.message_id;
        });
        if (!reply) return std::nullopt;
        tessnet::v2::AuthorityStatus status;
        if (!tessnet::v2::decode(reply->payload, &status)) return std::nullopt;
        EXPECT_EQ(status.scope, scope);
        return status.code;
    }

    // Sends a goal and returns the vehicle's event for it: the message, or the refusal.
    std::optional<Event> goal(const std::string& ns, const std::string& name) {
        const std::uint16_t major = ns == kMobility ? 1 : 2;
        const tessnet_v2_type_ref_view_t type{sv(ns), major, 0, sv(name)};
        const auto target = entity_target();
        static const std::uint8_t bytes[] = {1, 2, 3};
        tessnet_v2_message_handle_t sent{};
        if (tessnet_v2_runtime_publish(station_.handle(), sv(link_.to_vehicle), session_, 5, 1, &target, &type,
                                       {bytes, sizeof bytes}, 0, 8000, 1, {nullptr, 0}, &sent) != 0) {
            return std::nullopt;
        }
        return vehicle_.events().wait_for([&](const Event& e) {
            return (e.kind == 1 || e.kind == 4) && e.family == 5 && e.message_id == sent.message_id;
        });
    }

    const std::vector<Profile> profiles_{{kVendor, 2, 17, ""}, {kMobility, 1, 0, ""}};
    Endpoint station_{"gcs-1", kSecret, profiles_};
    Endpoint vehicle_{"vehicle-1", kSecret, profiles_};
    Link link_;
    std::uint64_t session_ = 0;
    const tessnet_v2_string_view_t entity_view_ = sv(kEntity);
};

TEST_F(CapiLeases, AGoalNeedsTheLeaseOfItsTypeNamespace) {
    struct Case {
        const std::string* ns;
        const char* name;
        const std::string* held;  // the scope the station holds before the goal
        bool delivered;
    };
    // Leases add up over the rows; each row names the one it adds.
    const Case cases[] = {
        {&kVendor, "UgvVelocityGoal", &kMobility, false},
        {&kVendor, "UgvHoldGoal", &kMobility, false},
        {&kMobility, "mobility.goal", &kMobility, true},
        {&kVendor, "UgvVelocityGoal", &kVendor, true},
        {&kVendor, "UgvMovePointGoal", &kVendor, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after " + *c.held);
        ASSERT_EQ(acquire(*c.held), std::optional<std::uint16_t>(0));
        const auto seen = goal(*c.ns, c.name);
        ASSERT_TRUE(seen);
        if (c.delivered) {
            EXPECT_EQ(seen->kind, 1);
            EXPECT_EQ(seen->type_ns, *c.ns);
            EXPECT_EQ(seen->type_name, c.name);
        } else {
            EXPECT_EQ(seen->kind, 4);
            EXPECT_EQ(seen->error_code, 8);
            EXPECT_EQ(seen->error_text, "no active authority lease for entity and profile scope");
        }
    }
}

}  // namespace
