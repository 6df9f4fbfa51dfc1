/*
 * Checks both scope functions against literal strings instead of the header's constants, so a
 * changed constant fails here.
 */
#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tessnet_monitor::model {
namespace {

TEST(AuthorityScopes, NamesThePrimaryScopeOfEachKind) {
    EXPECT_EQ(primary_authority_scope(VehicleKind::uav), "com.kestrane.vantor");
    EXPECT_EQ(primary_authority_scope(VehicleKind::ugv), "org.tessnet.mobility");
    EXPECT_EQ(primary_authority_scope(VehicleKind::unknown), std::nullopt);
}

// The first nine rows cover each kind with each scope. The rest are near misses in letter case, a
// trailing space and an empty scope, which must be refused even where the proper spelling is
// accepted.
TEST(AuthorityScopes, AcceptsOnlyTheScopesOfTheKind) {
    const struct {
        // The plain enum value, which converts to VehicleKind in the call and can be cast to int
        // for the failure message.
        VehicleKind::Value kind;
        std::string_view scope;
        bool allowed;
    } cases[] = {
        {VehicleKind::uav, "com.kestrane.vantor", true},
        {VehicleKind::uav, "org.tessnet.mobility", true},
        {VehicleKind::uav, "org.tessnet.media", true},
        {VehicleKind::ugv, "com.kestrane.vantor", false},
        {VehicleKind::ugv, "org.tessnet.mobility", true},
        {VehicleKind::ugv, "org.tessnet.media", true},
        {VehicleKind::unknown, "com.kestrane.vantor", false},
        {VehicleKind::unknown, "org.tessnet.mobility", false},
        {VehicleKind::unknown, "org.tessnet.media", true},
        {VehicleKind::uav, "COM.KESTRANE.VANTOR", false},
        {VehicleKind::ugv, "ORG.TESSNET.MOBILITY", false},
        {VehicleKind::unknown, "ORG.TESSNET.MEDIA", false},
        {VehicleKind::uav, "org.tessnet.media ", false},
        {VehicleKind::uav, "", false},
    };
    for (const auto& c : cases) {
        // The streamed kind and scope identify the failing row, since the loop reports the same
        // source line for all of them.
        EXPECT_EQ(authority_scope_allowed(c.kind, c.scope), c.allowed)
            << static_cast<int>(c.kind) << " " << c.scope;
    }
}

}  // namespace
}  // namespace tessnet_monitor::model
