#pragma once

// Stand-ins for records that the state stores whole but whose homes are still being
// written. Each name below gives way to an include of its home once that lands; the state
// never looks inside them, so nothing else changes then.

namespace tessnet_monitor::model {

class H264LiveRelay;  // the process's one live-video relay supervisor

namespace awaited {

template <class Tag>
struct Awaited {
    bool operator==(const Awaited&) const = default;
};

// Of the monitor runtime core: what a team or formation request was checked against, and
// the decoded team reply.
using FormationRequestIdentity = Awaited<struct FormationRequestIdentityTag>;
using TeamContext = Awaited<struct TeamContextTag>;
using TeamOperation = Awaited<struct TeamOperationTag>;
using TeamReply = Awaited<struct TeamReplyTag>;

// Of the mapping records: what a mapping request's reply is decoded into.
using TessnetMappingOperationResult = Awaited<struct TessnetMappingOperationResultTag>;

// Of the stream-catalog handling: the stream selection kept per stream.
using StreamSelection = Awaited<struct StreamSelectionTag>;

// Of the feature and host-system records.
using TessnetFeatureDetail = Awaited<struct TessnetFeatureDetailTag>;
using TessnetHostSystemSnapshot = Awaited<struct TessnetHostSystemSnapshotTag>;

// Of the topic and visual-sample records.
using TessnetTopicListSnapshot = Awaited<struct TessnetTopicListSnapshotTag>;
using TessnetTopicSubscriptionSnapshot = Awaited<struct TessnetTopicSubscriptionSnapshotTag>;
using TessnetTopicSampleSnapshot = Awaited<struct TessnetTopicSampleSnapshotTag>;
using TessnetVisualSampleSnapshot = Awaited<struct TessnetVisualSampleSnapshotTag>;

// Of the localization context.
using LocalizationContext = Awaited<struct LocalizationContextTag>;

// Of the vehicle telemetry records.
using TessnetVehicleTelemetry = Awaited<struct TessnetVehicleTelemetryTag>;
using TessnetStatusSummarySnapshot = Awaited<struct TessnetStatusSummarySnapshotTag>;
using TessnetFlightControlStateSnapshot = Awaited<struct TessnetFlightControlStateSnapshotTag>;
using TessnetUavControlStateSnapshot = Awaited<struct TessnetUavControlStateSnapshotTag>;
using TessnetUgvControlStateSnapshot = Awaited<struct TessnetUgvControlStateSnapshotTag>;
using TessnetUavPlanningStateSnapshot = Awaited<struct TessnetUavPlanningStateSnapshotTag>;
using TessnetUgvPlanningStateSnapshot = Awaited<struct TessnetUgvPlanningStateSnapshotTag>;
using TessnetGimbalStateSnapshot = Awaited<struct TessnetGimbalStateSnapshotTag>;
using TessnetMappingStateSnapshot = Awaited<struct TessnetMappingStateSnapshotTag>;

// Of the media records.
using TessnetMediaAssetSnapshot = Awaited<struct TessnetMediaAssetSnapshotTag>;

}  // namespace awaited
}  // namespace tessnet_monitor::model
