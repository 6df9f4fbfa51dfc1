#include "tessnet_monitor/model/snapshot/snapshot_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "record/record.hpp"
#include "tessnet_monitor/model/snapshot/testing/snapshot_fixtures.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

// Large allocations on this thread are counted: a kept buffer or list takes none.
namespace {
constexpr std::size_t kLargeBytes = 4096;
thread_local std::size_t large_allocations = 0;
}  // namespace

void* operator new(std::size_t bytes) {
    if (bytes >= kLargeBytes) ++large_allocations;
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    const TessnetVehicleSnapshot* vehicles = text.record().vehicles.data();

    fill_fleet(*state, 24, false);
    const std::size_t large_before = large_allocations;
    const std::string_view second = text.write(*state);
    EXPECT_EQ(large_allocations - large_before, 0U) << "fresh memory for the kept text or lists";
    EXPECT_TRUE(same_text(second, fresh_text(*state)));
    EXPECT_LT(second.size(), first.size());
    EXPECT_EQ(second.data(), buffer) << "a new buffer for a text that fitted the kept one";
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(text.record().vehicles.data(), vehicles);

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
        EXPECT_LE(text.record().vehicles.capacity(), 2U * static_cast<std::size_t>(step.vehicles));
        EXPECT_LE(text.record().connections.capacity(), 2U * static_cast<std::size_t>(step.vehicles));
    }
}

// A record built into one that held another state's snapshot (a selected vehicle's blocks,
// a primary connection, more vehicles, logs and events) is the record a fresh build makes.
TEST(SnapshotText, ABuildIntoAKeptRecordLeavesNothingOfTheLastOne) {
    testing::ManualClock clock;
    const SharedMonitorState busy = create_tessnet_monitor_state({clock.clock(), {}, {}});
    fill_fleet(*busy, 5, true);
    with_monitor_state(*busy, [](TessnetMonitorInner& inner) {
        inner.selected_vehicle_key = "c102::uav-2";
        inner.last_error = "link lost";
        inner.logs.resize(12);
        inner.events.resize(9);
        for (auto& [key, vehicle] : inner.vehicles) {
            vehicle.flight_control_state = TessnetFlightControlStateSnapshot{};
            vehicle.flight_control_state->received_at_ms = inner.now_ms();
        }
    });
    const SharedMonitorState quiet = create_tessnet_monitor_state({clock.clock(), {}, {}});
    fill_fleet(*quiet, 2, false);
    with_monitor_state(*quiet, [](TessnetMonitorInner& inner) { inner.logs.resize(3); });

    for (const auto& [from, to] : {std::pair{busy, quiet}, std::pair{quiet, busy}, std::pair{busy, busy}}) {
        TessnetMonitorSnapshot kept;
        take_monitor_snapshot(*from, kept);
        take_monitor_snapshot(*to, kept);
        EXPECT_TRUE(same_text(vantor::record::to_text(kept), fresh_text(*to)));
    }
}

}  // namespace
}  // namespace tessnet_monitor::model
