// Membership bookkeeping across refreshes, driven by scripted join results.
#include "libtessnet_ffi/discovery/multicast_memberships.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tessnet::v2 {
namespace {

using Kind = DiscoveryAdvertiserEventKind;

// Plays back join results in order and records what refresh() does with them. The callbacks point
// at this object, so it must stay in place and outlive them.
struct Script {
    explicit Script(std::deque<std::error_code> results) : join_results(std::move(results)) {}

    std::deque<std::error_code> join_results;
    std::vector<InterfaceAddress> joins;
    std::vector<InterfaceAddress> drops;
    std::vector<std::pair<Kind, InterfaceAddress>> reports;

    MembershipActions actions() {
        return {
            [this](InterfaceAddress interface) {
                joins.push_back(interface);
                // Each join uses up one result, so a script needs at least as many results as the
                // test causes joins; front() on an empty deque is undefined.
                auto result = join_results.front();
                join_results.pop_front();
                return result;
            },
            [this](InterfaceAddress interface) { drops.push_back(interface); },
            [this](Kind kind, InterfaceAddress interface, const std::error_code&) {
                reports.emplace_back(kind, interface);
            },
        };
    }
};

const std::error_code kNoDevice = std::make_error_code(std::errc::no_such_device);
const std::error_code kInUse = std::make_error_code(std::errc::address_in_use);
const std::set<InterfaceAddress> kAny{0};

TEST(MulticastMemberships, FailingJoinIsReportedOnceUntilItSucceeds) {
    MulticastMemberships memberships;
    // Three failures leave the entry false, so only the first is reported; the fourth result turns
    // it true and reports the join.
    Script script({kNoDevice, kNoDevice, kNoDevice, {}});
    for (int refresh = 0; refresh < 3; ++refresh) memberships.refresh(kAny, script.actions());
    EXPECT_EQ(script.reports, (std::vector<std::pair<Kind, InterfaceAddress>>{
                                  {Kind::membership_failed, 0}}));
    EXPECT_EQ(script.joins.size(), 3u) << "every refresh tries again";
    EXPECT_FALSE(memberships.joined(0));

    memberships.refresh(kAny, script.actions());
    EXPECT_TRUE(memberships.joined(0));
    EXPECT_EQ(script.reports.back(), std::make_pair(Kind::membership_joined, InterfaceAddress{0}));
    EXPECT_EQ(script.reports.size(), 2u);
}

TEST(MulticastMemberships, HeldMembershipStaysQuietAndALostOneIsReportedOnce) {
    MulticastMemberships memberships;
    // Step by step: joined and reported, held twice in silence, lost and reported, failing again
    // in silence, joined and reported, held in silence. Seven refreshes thus give three reports.
    Script script({{}, kInUse, kInUse, kNoDevice, kNoDevice, {}, kInUse});
    for (int refresh = 0; refresh < 7; ++refresh) memberships.refresh(kAny, script.actions());
    EXPECT_EQ(script.reports, (std::vector<std::pair<Kind, InterfaceAddress>>{
                                  {Kind::membership_joined, 0},
                                  {Kind::membership_failed, 0},
                                  {Kind::membership_joined, 0}}));
    EXPECT_TRUE(memberships.joined(0));
    // A lost membership is only marked false; dropping is kept for interfaces that are no longer
    // wanted.
    EXPECT_TRUE(script.drops.empty());
}

TEST(MulticastMemberships, AddressInUseOnAFirstJoinIsAFailure) {
    MulticastMemberships memberships;
    // The same error that confirms a held membership counts as a failure here, because no earlier
    // join by this object succeeded.
    Script script({kInUse});
    memberships.refresh(kAny, script.actions());
    EXPECT_EQ(script.reports, (std::vector<std::pair<Kind, InterfaceAddress>>{
                                  {Kind::membership_failed, 0}}));
    EXPECT_FALSE(memberships.joined(0));
}

TEST(MulticastMemberships, UnwantedInterfacesAreDroppedOnlyWhenJoined) {
    MulticastMemberships memberships;
    const InterfaceAddress joined = 0x0A000001;
    const InterfaceAddress failed = 0x0A000002;
    // The first two results go to the first refresh in ascending address order, so 0x0A000001
    // joins and 0x0A000002 fails; the third serves interface 0 in the second refresh.
    Script script({{}, kNoDevice, {}});
    memberships.refresh({joined, failed}, script.actions());
    EXPECT_EQ(script.joins, (std::vector<InterfaceAddress>{joined, failed})) << "ascending order";
    script.reports.clear();

    // Neither earlier interface is wanted now. Only the joined one is dropped and reported as
    // left, and its report comes before the new join because the removal pass runs first.
    memberships.refresh(kAny, script.actions());
    EXPECT_EQ(script.drops, std::vector<InterfaceAddress>{joined});
    EXPECT_EQ(script.reports, (std::vector<std::pair<Kind, InterfaceAddress>>{
                                  {Kind::membership_left, joined},
                                  {Kind::membership_joined, 0}}));
    // Failed interfaces count towards size() too, so 1 shows that the failed entry was erased as
    // well.
    EXPECT_EQ(memberships.size(), 1u);
}

}  // namespace
}  // namespace tessnet::v2
