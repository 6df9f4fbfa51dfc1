#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "record/record.hpp"
#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using namespace std::chrono_literals;
using testing::add_connection;
using testing::add_vehicle;

// `count` vehicles, each on its own connection, with telemetry when `with_telemetry`.
void fill_fleet(MonitorState& state, int count, bool with_telemetry) {
    with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        inner.vehicles.clear();
        inner.connections.clear();
        for (int i = 0; i < count; ++i) {
            const std::string id = "c" + std::to_string(100 + i);
            add_connection(inner, id, ConnectionState::active);
            VehicleContext& vehicle = add_vehicle(inner, id, "uav-" + std::to_string(i));
            vehicle.display_name = "Vantor " + std::to_string(i);
            if (with_telemetry) {
                vehicle.telemetry = TessnetVehicleTelemetry{};
                vehicle.telemetry->received_at_ms = inner.now_ms() - 40;
            }
        }
    });
}

std::string fresh_text(MonitorState& state) { return vantor::record::to_text(take_monitor_snapshot(state)); }

// The texts are some hundred kilobytes: where they differ is what helps.
::testing::AssertionResult same_text(std::string_view kept, const std::string& fresh) {
    if (kept == fresh) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(kept.begin(), kept.end(), fresh.begin(), fresh.end());
    const std::size_t offset = static_cast<std::size_t>(at.first - kept.begin());
    return ::testing::AssertionFailure() << kept.size() << " bytes against " << fresh.size()
                                         << " written afresh; they differ at " << offset << ": \""
                                         << kept.substr(offset, 60) << "\"";
}

// The same bytes as a body written afresh, in the same buffer build after build, also when
// blocks go from set to unset and the text gets shorter.
TEST(SnapshotText, WritesTheFreshBytesIntoTheBufferItKeeps) {
    testing::ManualClock clock;
    const SharedMonitorState state = create_tessnet_monitor_state({clock.clock(), {}, {}});
    fill_fleet(*state, 24, true);
    SnapshotText text;
    const std::string first(text.write(*state));
    EXPECT_TRUE(same_text(first, fresh_text(*state)));
    const char* buffer = text.text().data();
    const std::size_t capacity = text.capacity();

    fill_fleet(*state, 24, false);
    const std::string_view second = text.write(*state);
    EXPECT_TRUE(same_text(second, fresh_text(*state)));
    EXPECT_LT(second.size(), first.size());
    EXPECT_EQ(second.data(), buffer) << "a new buffer for a text that fitted the kept one";
    EXPECT_EQ(text.capacity(), capacity);

    clock.advance(3s);
    fill_fleet(*state, 24, true);
    EXPECT_TRUE(same_text(text.write(*state), fresh_text(*state)));
    EXPECT_EQ(text.text().data(), buffer);
}

// The room kept follows the last build: a fleet that shrinks to a few vehicles leaves the
// big buffer behind, and one that grows again gets a buffer that fits it.
TEST(SnapshotText, KeepsNoMoreRoomThanTheLastBuildNeeds) {
    testing::ManualClock clock;
    const SharedMonitorState state = create_tessnet_monitor_state({clock.clock(), {}, {}});
    SnapshotText text;
    struct Step {
        int vehicles;
    };
    for (const Step step : {Step{60}, Step{60}, Step{2}, Step{2}, Step{30}, Step{1}, Step{60}}) {
        SCOPED_TRACE(step.vehicles);
        fill_fleet(*state, step.vehicles, true);
        const std::size_t bytes = text.write(*state).size();
        EXPECT_TRUE(same_text(text.text(), fresh_text(*state)));
        EXPECT_LE(text.capacity(), 2 * SnapshotText::room_for(bytes));
    }
}

}  // namespace
}  // namespace tessnet_monitor::model
