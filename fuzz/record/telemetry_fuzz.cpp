// Vehicle state messages through the exact decoder and into their telemetry blocks: every
// block that results writes as valid JSON on both writers, with the same keys.
#include <cstdlib>
#include <string>

#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/telemetry/telemetry_projection.hpp"

using namespace tessnet_monitor::model;

namespace {

// Parses the text writer's output back and walks its top-level keys beside those of the value
// writer, comparing names and order but not the values.
template <class T>
void check_written(const T& record) {
    const auto text = vantor::record::to_text(record);
    auto parsed = vantor::record::parse_json(text);
    if (!parsed) std::abort();
    const auto value = vantor::record::to_value(record);
    // Equal sizes must be settled first: the loop below stops only at the parsed side's end, so a
    // shorter value would let key run past its own end.
    if (value.size() != parsed.value().size()) std::abort();
    auto key = value.begin();
    for (auto it = parsed.value().begin(); it != parsed.value().end(); ++it, ++key) {
        if (it.key() != key.key()) std::abort();
    }
}

template <class Message, class Project>
void project(std::span<const std::uint8_t> bytes, Project project_message) {
    Message message;
    // A result that tests true ends the run here, so project_message only sees a message for which
    // decode's result tested false.
    if (tessnet::profiles::decode(bytes, &message)) return;
    const auto block = project_message(message);
    // Some projections return an optional and others a plain block; the choice is made at compile
    // time, and an empty optional is skipped rather than counted as a failure.
    if constexpr (requires { block.has_value(); }) {
        if (block) check_written(*block);
    } else {
        check_written(block);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Each call decodes the bytes afresh, so a message type with two projections, such as
    // FlightControlState, is listed twice.
    project<vantor_v2::FlightControlState>(bytes, [](const auto& m) { return accepted_flight_control_state(m, 1); });
    project<vantor_v2::FlightControlState>(bytes, [](const auto& m) { return flight_control_state_snapshot(m, 1); });
    project<vantor_v2::UavControlState>(bytes, [](const auto& m) { return uav_control_state_snapshot(m, 1); });
    project<vantor_v2::UgvControlState>(bytes, [](const auto& m) { return ugv_control_state_snapshot(m, 1); });
    project<vantor_v2::UavPlanningState>(bytes, [](const auto& m) { return uav_planning_state_snapshot(m, 1); });
    project<vantor_v2::UgvPlanningState>(bytes, [](const auto& m) { return ugv_planning_state_snapshot(m, 1); });
    project<vantor_v2::GimbalParams>(bytes, [](const auto& m) { return gimbal_state_snapshot(m, 1); });
    project<telemetry_v1::SummarySnapshot>(bytes, [](const auto& m) { return accepted_status_summary(m, 1); });
    project<telemetry_v1::SummarySnapshot>(bytes, [](const auto& m) { return status_summary_snapshot(m, 1); });
    return 0;
}
