#pragma once

// The operator's requests to a vehicle's on-board planner and the planner's answers.
// The readers accept any text and any numbers: whether the frame is the vehicle's
// controller frame and the point is finite is for the set-home operation to decide.

#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations {

// Metres, in the frame named by the request that holds it.
struct TessnetPlannerHomePoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const TessnetPlannerHomePoint&) const = default;
};

struct TessnetPlannerSetHomeRequest {
    std::string vehicle_key;
    TessnetPlannerHomePoint home_m;
    std::string frame_id;

    bool operator==(const TessnetPlannerSetHomeRequest&) const = default;
};

// The planner's reply, or the operation's own answer for a cancel handed to the vehicle
// as a command.
struct TessnetPlannerOperationResult {
    bool accepted = false;
    std::string message;

    bool operator==(const TessnetPlannerOperationResult&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetPlannerHomePoint>) {
    using R = TessnetPlannerHomePoint;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetPlannerHomePoint", field("x", &R::x),
                                     field("y", &R::y), field("z", &R::z));
}

constexpr auto describe(vantor::record::type_tag<TessnetPlannerSetHomeRequest>) {
    using R = TessnetPlannerSetHomeRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetPlannerSetHomeRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("homeM", &R::home_m), field("frameId", &R::frame_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetPlannerOperationResult>) {
    using R = TessnetPlannerOperationResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetPlannerOperationResult",
                                     field("accepted", &R::accepted),
                                     field("message", &R::message));
}

}  // namespace tessnet_monitor::model::types::operations

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::TessnetPlannerSetHomeRequest);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::TessnetPlannerOperationResult);
