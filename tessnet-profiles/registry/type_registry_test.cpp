/*
 * Checks that the registry's messages, TypeRefs and two tables agree with one another. Some
 * expectations are written out by hand, while other tests walk whatever profile_messages,
 * profile_packages and message_minors return, so a new message or row is covered once it is built
 * in. The walk goes from descriptor to TypeRef and back through find_profile_message, which must
 * end at the same descriptor. That lookup takes no minor, so minors are checked against the table
 * and by hand instead.
 */
#include "tessnet-profiles/registry/type_registry.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;
using v2::TypeRef;

// Packages whose message families are still being added: their minor rows may name
// messages that are not built yet.
const std::set<std::string> kPackagesStillGrowing = {};

TEST(TypeRegistry, TypeRefsOfTheOpenProfiles) {
    // The request expects minor 1 and so depends on a row in the minor table; the response has no
    // row and falls back to 0.
    EXPECT_EQ(type_ref_of<org::tessnet::system::v1::ClockSyncRequest>(),
              (TypeRef{"org.tessnet.system", "ClockSyncRequest", 1, 1}));
    EXPECT_EQ(type_ref_of<org::tessnet::system::v1::ClockSyncResponse>(),
              (TypeRef{"org.tessnet.system", "ClockSyncResponse", 1, 0}));
    EXPECT_EQ(type_ref_of<org::tessnet::shell::v1::ShellOpenRequest>(),
              (TypeRef{"org.tessnet.shell", "ShellOpenRequest", 1, 0}));
    EXPECT_EQ(type_ref_of<org::tessnet::telemetry::v1::SummarySnapshot>(),
              (TypeRef{"org.tessnet.telemetry", "SummarySnapshot", 1, 0}));
    EXPECT_EQ(type_ref_of<org::tessnet::media::v1::MediaFilePutChunk>(),
              (TypeRef{"org.tessnet.media", "MediaFilePutChunk", 1, 0}));
    EXPECT_EQ(type_ref_of<org::tessnet::mobility::v1::Odometry>(),
              (TypeRef{"org.tessnet.mobility", "Odometry", 1, 0}));
    // A message outside the profile packages has none.
    EXPECT_EQ(type_ref_of(*pb::FileDescriptorProto::descriptor()), std::nullopt);
}

TEST(TypeRegistry, EveryBuiltMessageRoundTripsThroughItsTypeRef) {
    const auto messages = profile_messages();
    std::set<std::string> seen;
    std::size_t open_profile_messages = 0;
    for (const pb::Descriptor* d : messages) {
        EXPECT_EQ(d->file()->syntax(), pb::FileDescriptor::SYNTAX_PROTO3) << d->full_name();
        // A full name may come up only once, so a .proto file listed twice fails here.
        EXPECT_TRUE(seen.insert(d->full_name()).second) << d->full_name();
        const auto ref = type_ref_of(*d);
        // Asserted rather than expected, because the lines below dereference ref.
        ASSERT_TRUE(ref) << d->full_name();
        EXPECT_EQ(ref->name, d->name());
        EXPECT_EQ(find_profile_message(ref->ns, ref->major, ref->name), d) << d->full_name();
        // Packages with another major, such as com.kestrane.vantor at 2, stay out of the total: 10
        // + 3 + 2 + 8 + 45 = 68. A new message at major 1 means raising that number.
        if (ref->major == 1) ++open_profile_messages;
    }
    // Mobility 10, telemetry 3, system 2, shell 8, media 8 + 18 + 19.
    EXPECT_EQ(open_profile_messages, 68u);
}

TEST(TypeRegistry, PackageAndMinorTables) {
    std::set<std::string> packages;
    for (const ProfilePackage& p : profile_packages()) {
        EXPECT_TRUE(packages.insert(std::string(p.package)).second) << p.package;
        // "org.tessnet.media.v1" is profile "org.tessnet.media", major 1.
        EXPECT_EQ(std::string(p.package),
                  std::string(p.profile_id) + ".v" + std::to_string(p.major));
    }
    std::set<std::string> rows;
    for (const MessageMinor& row : message_minors()) {
        EXPECT_TRUE(rows.insert(std::string(row.message)).second) << row.message;
        // A message without a row already gets 0, so a row with 0 would add nothing.
        EXPECT_NE(row.minor, 0) << row.message;
        const std::string name(row.message);
        // Cuts at the last dot: "org.tessnet.system.v1.ClockSyncRequest" leaves
        // "org.tessnet.system.v1". A row for a nested message would keep the outer message's name
        // and fail the package check.
        const std::string package = name.substr(0, name.rfind('.'));
        EXPECT_TRUE(packages.count(package)) << row.message;
        const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
        if (d == nullptr && kPackagesStillGrowing.count(package)) continue;
        ASSERT_NE(d, nullptr) << row.message << " names no message";
        EXPECT_EQ(type_ref_of(*d)->minor, row.minor);
    }
}

TEST(TypeRegistry, LookupNeedsAnExactTypeRef) {
    EXPECT_EQ(find_profile_message("org.tessnet.shell", 1, "ShellOpenRequest"),
              org::tessnet::shell::v1::ShellOpenRequest::descriptor());
    EXPECT_EQ(find_profile_message("org.tessnet.shell", 2, "ShellOpenRequest"), nullptr);
    EXPECT_EQ(find_profile_message("org.tessnet.shell", 1, "shellopenrequest"), nullptr);
    EXPECT_EQ(find_profile_message("org.tessnet.shell", 1, "ClockSyncRequest"), nullptr);
    EXPECT_EQ(find_profile_message("org.tessnet.shell", 1, ""), nullptr);
    // Joined with a dot, these two parts spell the full protobuf name, but the split falls in the
    // wrong place and must not match.
    EXPECT_EQ(find_profile_message("org.tessnet", 1, "shell.v1.ShellOpenRequest"), nullptr);
    EXPECT_EQ(find_profile_message("google.protobuf", 1, "FileDescriptorProto"), nullptr);
}

}  // namespace
}  // namespace tessnet::profiles
