/*
 * Pins the uid rule, the type reference limits and selector matching at their boundaries. Each
 * test builds its own values and shares nothing with the others, so they can run in any order.
 * Matching is tried against three local identities, endpoint, entities and groups, so that a uid
 * found under the wrong kind shows up as a false match.
 */
#include "libtessnet_ffi/wire/identifiers.hpp"

#include <gtest/gtest.h>

namespace tessnet::v2 {
namespace {

TEST(Identifiers, UidRule) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Lengths sit on both sides of the limit, 128 and 129. The last case passes an explicit length
    // of 4, without which the string would end before its NUL byte.
    const Case cases[] = {
        {"a", true},
        {std::string(128, 'x'), true},
        {std::string(129, 'x'), false},
        {"", false},
        {"Uav-1.front:cam_0", true},
        {"has space", false},
        {"a/b", false},
        {"a@b", false},
        {"tab\t", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0", 4), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_uid(c.text), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(valid_profile_id(c.text), c.valid) << '"' << c.text << '"';
    }
}

TEST(Identifiers, TypeRefChecks) {
    const TypeRef good{"tessnet.core", 2, 0, "session.ready"};
    EXPECT_TRUE(valid_type_ref(good));

    // Works on a copy of good, so a refusal comes from the single field changed.
    auto with = [&](auto change) {
        TypeRef t = good;
        change(t);
        return valid_type_ref(t);
    };
    EXPECT_FALSE(with([](TypeRef& t) { t.major = 0; }));
    EXPECT_TRUE(with([](TypeRef& t) { t.minor = 65535; }));
    EXPECT_TRUE(with([](TypeRef& t) { t.name = std::string(256, 'n'); }));
    EXPECT_FALSE(with([](TypeRef& t) { t.name = std::string(257, 'n'); }));
    EXPECT_FALSE(with([](TypeRef& t) { t.name.clear(); }));
    EXPECT_TRUE(with([](TypeRef& t) { t.name = "any bytes \xff here"; }));
    EXPECT_FALSE(with([](TypeRef& t) { t.ns = "bad ns"; }));
    EXPECT_FALSE(with([](TypeRef& t) { t.ns.clear(); }));
}

TEST(Identifiers, SelectorMatching) {
    const std::vector<std::string> none;
    const std::vector<std::string> entities = {"uav-1", "uav-2"};
    const std::vector<std::string> groups = {"team-a"};

    EXPECT_TRUE(TargetSelector::broadcast().matches("", none, none));
    EXPECT_TRUE(TargetSelector::broadcast().matches("gcs", entities, groups));
    TargetSelector loaded_broadcast{TargetKind::broadcast, {"gcs"}};
    EXPECT_FALSE(loaded_broadcast.matches("gcs", entities, groups));

    EXPECT_TRUE(TargetSelector::endpoint("gcs").matches("gcs", none, none));
    // Case matters: uids are compared byte for byte.
    EXPECT_FALSE(TargetSelector::endpoint("GCS").matches("gcs", none, none));
    EXPECT_FALSE((TargetSelector{TargetKind::endpoint, {}}.matches("gcs", none, none)));

    EXPECT_TRUE(TargetSelector::entity("uav-2").matches("gcs", entities, groups));
    EXPECT_FALSE(TargetSelector::entity("uav-2").matches("gcs", none, groups));
    // One listed uid is enough: "ugv-9" is not local, "uav-1" is.
    TargetSelector several{TargetKind::entity, {"ugv-9", "uav-1"}};
    EXPECT_TRUE(several.matches("gcs", entities, none));

    EXPECT_TRUE(TargetSelector::group("team-a").matches("gcs", none, groups));
    // "gcs" is the endpoint's uid and "uav-1" below is an entity's, but a group selector looks
    // only in the group ids.
    EXPECT_FALSE(TargetSelector::group("gcs").matches("gcs", none, none));
    EXPECT_FALSE(TargetSelector::group("uav-1").matches("gcs", entities, none));
}

TEST(Identifiers, BuildersTakeTheTextAsGiven) {
    // valid_uid would refuse this text for its space and '!'.
    const auto s = TargetSelector::endpoint("not valid!");
    EXPECT_EQ(s.kind, TargetKind::endpoint);
    ASSERT_EQ(s.uids.size(), 1u);
    EXPECT_EQ(s.uids[0], "not valid!");
    EXPECT_TRUE(TargetSelector::broadcast().uids.empty());
}

}  // namespace
}  // namespace tessnet::v2
