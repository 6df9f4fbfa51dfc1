/*
 * Translates between protobuf descriptors and versioned type references, using constant tables
 * searched from front to back. type_ref_of goes from a descriptor through its file's package to a
 * profile id and major, then looks up the minor. find_profile_message goes the other way, from id
 * and major to a package, and then searches the anchored files of that package. A file without an
 * anchor is therefore not seen by find_profile_message or profile_messages, though type_ref_of
 * still answers for its messages if the package is listed.
 */
#include "tessnet-profiles/registry/type_registry.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "com/kestrane/vantor/v2/diagnostics.pb.h"
#include "com/kestrane/vantor/v2/features.pb.h"
#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/startup_queue.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "com/kestrane/vantor/v2/fc_log.pb.h"
#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/localization.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/uav_control.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "org/tessnet/media/v1/camera.pb.h"
#include "org/tessnet/media/v1/media_asset.pb.h"
#include "org/tessnet/media/v1/media_file.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "org/tessnet/shell/v1/shell.pb.h"
#include "org/tessnet/system/v1/system.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"

namespace tessnet::profiles {
namespace {

namespace pb = google::protobuf;

// Searched by package in one direction and by profile id with major in the other. The first match
// wins both times, so a new row must be unique under both keys. The major repeats the package's
// version suffix: org.tessnet.shell.v1 has major 1.
constexpr std::array kPackages = {
    ProfilePackage{"org.tessnet.media.v1", "org.tessnet.media", 1},
    ProfilePackage{"org.tessnet.mobility.v1", "org.tessnet.mobility", 1},
    ProfilePackage{"org.tessnet.shell.v1", "org.tessnet.shell", 1},
    ProfilePackage{"org.tessnet.system.v1", "org.tessnet.system", 1},
    ProfilePackage{"org.tessnet.telemetry.v1", "org.tessnet.telemetry", 1},
    ProfilePackage{"com.kestrane.vantor.v2", "com.kestrane.vantor", 2},
};

// Every message whose minor is not 0, in one place: what the vehicle needs to have
// negotiated before it is sent, or the version it is published under.
constexpr std::array kMinors = {
    MessageMinor{"org.tessnet.system.v1.ClockSyncRequest", 1},
    // Vendor messages whose minors the request and stream handlers fix.
    MessageMinor{"com.kestrane.vantor.v2.UavReturnHomeGoal", 1},
    MessageMinor{"com.kestrane.vantor.v2.UavWaypointMissionGoal", 2},
    MessageMinor{"com.kestrane.vantor.v2.UavNavGoal", 3},
    MessageMinor{"com.kestrane.vantor.v2.UgvMovePointGoal", 5},
    MessageMinor{"com.kestrane.vantor.v2.UgvVelocityGoal", 5},
    MessageMinor{"com.kestrane.vantor.v2.UgvHoldGoal", 5},
    MessageMinor{"com.kestrane.vantor.v2.UgvNavGoal", 6},
    MessageMinor{"com.kestrane.vantor.v2.UgvWaypointMissionGoal", 6},
    MessageMinor{"com.kestrane.vantor.v2.UgvReturnHomeGoal", 6},
    MessageMinor{"com.kestrane.vantor.v2.UgvControlState", 5},
    MessageMinor{"com.kestrane.vantor.v2.GimbalAngleGoal", 4},
    MessageMinor{"com.kestrane.vantor.v2.GimbalRateGoal", 4},
    MessageMinor{"com.kestrane.vantor.v2.GimbalCenterGoal", 4},
    MessageMinor{"com.kestrane.vantor.v2.GimbalZoomAbsoluteGoal", 4},
    MessageMinor{"com.kestrane.vantor.v2.PlannerSetHomeRequest", 1},
    MessageMinor{"com.kestrane.vantor.v2.PlannerCancelTaskRequest", 1},
    MessageMinor{"com.kestrane.vantor.v2.UavPlanningState", 2},
    MessageMinor{"com.kestrane.vantor.v2.UgvPlanningState", 6},
    MessageMinor{"com.kestrane.vantor.v2.FcLogListRequest", 19},
    MessageMinor{"com.kestrane.vantor.v2.FcLogPullRequest", 19},
    MessageMinor{"com.kestrane.vantor.v2.FcLogReadRequest", 19},
    MessageMinor{"com.kestrane.vantor.v2.MappingStartRequest", 8},
    MessageMinor{"com.kestrane.vantor.v2.MappingStopRequest", 8},
    MessageMinor{"com.kestrane.vantor.v2.MappingState", 8},
    MessageMinor{"com.kestrane.vantor.v2.RelocalizationSeedRequest", 8},
    MessageMinor{"com.kestrane.vantor.v2.RelocalizationActivateMapRequest", 8},
    MessageMinor{"com.kestrane.vantor.v2.RelocalizationStateSnapshot", 8},
    MessageMinor{"com.kestrane.vantor.v2.TeamGoalRequest", 17},
    MessageMinor{"com.kestrane.vantor.v2.StartupQueueRequest", 18},
    MessageMinor{"com.kestrane.vantor.v2.SetTeamModeRequest", 19},
};

// One message of each profile .proto file: naming it here links the file's generated code,
// and with it the file's descriptors, into every program that uses the registry.
using FileAnchor = const pb::Descriptor* (*)();
// Holds functions rather than descriptors, because a function's address is a compile-time constant
// while the descriptor is obtained by a call at run time. A new .proto file needs its include
// above and exactly one row here: a second row for the same file would make profile_messages list
// its messages twice. The row order is also the order of that list.
constexpr std::array kFileAnchors = {
    &org::tessnet::mobility::v1::Vector3::descriptor,
    &org::tessnet::telemetry::v1::SummarySnapshot::descriptor,
    &org::tessnet::system::v1::ClockSyncRequest::descriptor,
    &org::tessnet::shell::v1::ShellOpenRequest::descriptor,
    &org::tessnet::media::v1::CameraDescriptor::descriptor,
    &org::tessnet::media::v1::MediaAssetRef::descriptor,
    &org::tessnet::media::v1::MediaFileEntry::descriptor,
    &com::kestrane::vantor::v2::UavDirectControlGoal::descriptor,
    &com::kestrane::vantor::v2::UgvVelocityGoal::descriptor,
    &com::kestrane::vantor::v2::FlightControlState::descriptor,
    &com::kestrane::vantor::v2::LocalizationState::descriptor,
    &com::kestrane::vantor::v2::GimbalParams::descriptor,
    &com::kestrane::vantor::v2::UavPlanningState::descriptor,
    &com::kestrane::vantor::v2::FcLogEntry::descriptor,
    &com::kestrane::vantor::v2::FeatureDescriptor::descriptor,
    &com::kestrane::vantor::v2::FormationSetRequest::descriptor,
    &com::kestrane::vantor::v2::TeamGoalRequest::descriptor,
    &com::kestrane::vantor::v2::MappingState::descriptor,
    &com::kestrane::vantor::v2::StartupQueueRequest::descriptor,
    &com::kestrane::vantor::v2::RelocalizationSeedRequest::descriptor,
    &com::kestrane::vantor::v2::RuntimeDiagnostic::descriptor,
};

// The match is exact, so a sub-package of a listed package is not found. The pointer refers to the
// static table and stays valid for the whole program.
const ProfilePackage* package_named(std::string_view package) {
    const auto it = std::find_if(kPackages.begin(), kPackages.end(),
                                 [&](const ProfilePackage& p) { return p.package == package; });
    return it == kPackages.end() ? nullptr : &*it;
}

}  // namespace

std::span<const ProfilePackage> profile_packages() {
    return kPackages;
}
// Messages with minor 0 are not in this list, so a caller has to read a missing row as 0.
std::span<const MessageMinor> message_minors() {
    return kMinors;
}

std::optional<v2::TypeRef> type_ref_of(const pb::Descriptor& message) {
    // Nested messages get no reference: the short name would lose the outer message, and
    // find_profile_message looks up top-level messages only.
    if (message.containing_type() != nullptr) return std::nullopt;
    const ProfilePackage* package = package_named(message.file()->package());
    if (package == nullptr) return std::nullopt;
    // Rows are compared by full name, which keeps messages of the same short name in different
    // packages apart. A row whose spelling matches no message has no effect, and the message it
    // was meant for is given minor 0.
    const auto row = std::find_if(kMinors.begin(), kMinors.end(), [&](const MessageMinor& m) {
        return m.message == message.full_name();
    });
    // ClockSyncRequest becomes org.tessnet.system, major 1, minor 1; Vector3 has no row and
    // becomes org.tessnet.mobility, major 1, minor 0.
    return v2::TypeRef{std::string(package->profile_id), message.name(), package->major,
                       row == kMinors.end() ? std::uint16_t{0} : row->minor};
}

// Takes the short name as type_ref_of returns it. The minor plays no part in the search, so a
// caller that cares about it has to compare it separately.
const pb::Descriptor* find_profile_message(std::string_view profile_id, std::uint16_t major,
                                           std::string_view name) {
    // A short name has no dots, so a full or nested name is refused before any search.
    if (name.empty() || name.find('.') != std::string_view::npos) return nullptr;
    // Id and major must match in the same row: org.tessnet.shell with major 2 gives null even
    // though the id is known.
    const auto package = std::find_if(kPackages.begin(), kPackages.end(), [&](const auto& p) {
        return p.profile_id == profile_id && p.major == major;
    });
    if (package == kPackages.end()) return nullptr;
    for (const FileAnchor anchor : kFileAnchors) {
        const pb::FileDescriptor* file = anchor()->file();
        // A package can span several files, as the media one does with three, so a file that lacks
        // the name does not end the search. Protobuf keeps full names unique within its pool, so
        // the first hit is the only one.
        if (file->package() != package->package) continue;
        if (const pb::Descriptor* found = file->FindMessageTypeByName(std::string(name))) {
            return found;
        }
    }
    return nullptr;
}

// Lists the top-level messages only, file by file in anchor order and then in order of
// declaration. The descriptors belong to protobuf's generated pool, so the caller must not delete
// them.
std::vector<const pb::Descriptor*> profile_messages() {
    std::vector<const pb::Descriptor*> out;
    for (const FileAnchor anchor : kFileAnchors) {
        const pb::FileDescriptor* file = anchor()->file();
        for (int i = 0; i < file->message_type_count(); ++i) out.push_back(file->message_type(i));
    }
    return out;
}

}  // namespace tessnet::profiles
