#pragma once

// The records the gateway's operations take and answer, declared only, with the short names
// the operations use. A caller includes the record headers of the operations it calls, so a
// handler family compiles only the records it uses.

#include <variant>

#include "platform/or_error.hpp"

namespace tessnet_monitor::model {
struct TessnetMonitorConfig;
struct TessnetMonitorPublicConfig;
struct TessnetMonitorSnapshot;
struct TessnetMappingOperationResult;
struct TessnetTopicSubscriptionRequest;
struct TessnetShellSessionSnapshot;
}  // namespace tessnet_monitor::model

namespace tessnet_monitor::model::types::operations {
struct TessnetMonitorCommand;
struct TessnetPlannerOperationResult;
struct TessnetPlannerSetHomeRequest;
struct TessnetUgvMovePointRequest;
struct TessnetUgvVelocityRequest;
struct TessnetUgvHoldRequest;
struct TessnetCancelUgvActionRequest;
struct TessnetUgvNavGoalRequest;
struct TessnetUgvWaypointMissionRequest;
struct TessnetCancelUgvPlanningRequest;
}  // namespace tessnet_monitor::model::types::operations

namespace tessnet_monitor::model::types::operations::events {
struct TessnetMonitorCommandAck;
}

namespace tessnet_monitor::model::types::operations::formation {
struct TessnetFormationOperationResult;
struct TessnetFormationSetRequest;
struct TessnetFormationLeaderTargetRequest;
struct TessnetFormationStopRequest;
}  // namespace tessnet_monitor::model::types::operations::formation

namespace tessnet_monitor::model::types::operations::runtime_logs {
struct TessnetRuntimeLogReadRequest;
}

namespace tessnet_monitor::model::types::team {
struct TessnetTeamGoalRequest;
struct TessnetTeamGoalResult;
struct TessnetTeamDemoStartRequest;
struct TessnetTeamDemoStartResult;
}  // namespace tessnet_monitor::model::types::team

namespace tessnet_monitor::model::types::endpoint_business {
struct TessnetTeamModeRequest;
struct TessnetTeamModeResult;
struct TessnetStartupQueueRequest;
struct TessnetStartupQueueResult;
struct TessnetRelocalizationSeedRequest;
struct TessnetRelocalizationSeedResult;
struct TessnetRelocalizationActivateMapResult;
}  // namespace tessnet_monitor::model::types::endpoint_business

namespace tessnet_monitor::model::types::configuration {
struct TessnetConfigPatchRequest;
struct TessnetConfigApplyRequest;
struct TessnetConfigVariantRequest;
struct TessnetConfigVariantCreateRequest;
struct TessnetConfigVariantSaveCurrentRequest;
struct TessnetConfigVariantActivateRequest;
struct TessnetConfigVariantDeleteRequest;
}  // namespace tessnet_monitor::model::types::configuration

namespace tessnet_monitor::model::types::media {
struct TessnetCameraCatalogSnapshot;
struct TessnetCameraRequest;
struct TessnetCameraOperationResult;
struct TessnetLiveViewHandle;
struct TessnetMediaAssetSnapshot;
struct TessnetMediaAssetPageSnapshot;
struct TessnetMediaAssetListRequest;
struct TessnetMediaAssetDownloadRequest;
struct TessnetMediaExportResult;
struct TessnetDataFilePageSnapshot;
struct TessnetDataFileListQuery;
struct TessnetDataFileEntry;
struct TessnetDataFileDownloadRequest;
struct TessnetDataFileExportResult;
struct TessnetDataFilePartialSnapshot;
struct TessnetDataFilePartialRequest;
struct TessnetDataFileUploadRequest;
struct TessnetFcLogListResult;
struct TessnetFcLogPullRequest;
struct TessnetFcLogPullResult;
}  // namespace tessnet_monitor::model::types::media

namespace tessnet_monitor::runtime::media_supervisor {
class ConsumerStream;
struct RelayError;
}  // namespace tessnet_monitor::runtime::media_supervisor

namespace vantor_gateway::fc_log {
struct TessnetFcLogReadResult;
}

namespace vantor_gateway {

using vantor::platform::OrError;
using tessnet_monitor::model::TessnetMonitorConfig;
using tessnet_monitor::model::TessnetMonitorSnapshot;
using MonitorAnswer = OrError<TessnetMonitorSnapshot>;
namespace config_types = tessnet_monitor::model::types::configuration;

namespace formation_records = tessnet_monitor::model::types::operations::formation;
namespace business_records = tessnet_monitor::model::types::endpoint_business;
namespace team_records = tessnet_monitor::model::types::team;
using FormationResult = formation_records::TessnetFormationOperationResult;
using FormationSetRequest = formation_records::TessnetFormationSetRequest;
using FormationLeaderTargetRequest = formation_records::TessnetFormationLeaderTargetRequest;
using FormationStopRequest = formation_records::TessnetFormationStopRequest;
using TeamGoalRequest = team_records::TessnetTeamGoalRequest;
using TeamGoalResult = team_records::TessnetTeamGoalResult;
using TeamDemoStartRequest = team_records::TessnetTeamDemoStartRequest;
using TeamDemoStartResult = team_records::TessnetTeamDemoStartResult;
using TeamModeRequest = business_records::TessnetTeamModeRequest;
using TeamModeResult = business_records::TessnetTeamModeResult;
using StartupQueueRequest = business_records::TessnetStartupQueueRequest;
using StartupQueueResult = business_records::TessnetStartupQueueResult;
using SeedRequest = business_records::TessnetRelocalizationSeedRequest;
using SeedResult = business_records::TessnetRelocalizationSeedResult;
using ActivateMapResult = business_records::TessnetRelocalizationActivateMapResult;
using MappingResult = tessnet_monitor::model::TessnetMappingOperationResult;
namespace vehicle_ops = tessnet_monitor::model::types::operations;
using CommandAnswer = OrError<vehicle_ops::events::TessnetMonitorCommandAck>;
using PlannerAnswer = OrError<vehicle_ops::TessnetPlannerOperationResult>;
namespace camera_records = tessnet_monitor::model::types::media;
using CameraCatalog = camera_records::TessnetCameraCatalogSnapshot;
using CameraRequest = camera_records::TessnetCameraRequest;
using CameraResult = camera_records::TessnetCameraOperationResult;
using LiveViewHandle = camera_records::TessnetLiveViewHandle;
// The live relay's answer to a subscription (`media_supervisor::Outcome<ConsumerStream>`).
using LiveStream = std::variant<tessnet_monitor::runtime::media_supervisor::ConsumerStream,
                                tessnet_monitor::runtime::media_supervisor::RelayError>;
namespace file_records = tessnet_monitor::model::types::media;
namespace media_records = tessnet_monitor::model::types::media;
using MediaAssetSnapshot = media_records::TessnetMediaAssetSnapshot;
using MediaExportResult = media_records::TessnetMediaExportResult;

// Where a published file's `cachedUrl` points: the desktop's commands get the absolute
// loopback URL; an HTTP caller gets the path alone, which it joins to the gateway address it
// used (a browser on the LAN cannot reach the gateway's loopback address).
enum class CachedUrlForm { loopback, relative };

}  // namespace vantor_gateway
