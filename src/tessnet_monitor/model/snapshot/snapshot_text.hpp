#pragma once

// The snapshot built into a record, and written as JSON text into a buffer, both kept from
// one build to the next. The console polls the snapshot while a fleet is connected, some
// 7 KB a vehicle: a fresh record and body each time land on pages the heap has meanwhile
// given back to the system, and their first touch cost more than the writing itself at 100
// vehicles. Both are sized by the last build: they grow with the fleet and let go of what
// they held when it shrinks to less than half.
//
//   SnapshotText text;
//   const std::string_view body = text.write(state);  // valid until the next write

#include <cstddef>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::model {

class SnapshotText {
public:
    // Builds the snapshot (take_monitor_snapshot) and writes it in place of the last one.
    std::string_view write(MonitorState& state);
    // The same for a snapshot already built.
    std::string_view write(const TessnetMonitorSnapshot& snapshot);

    std::string_view text() const noexcept { return text_; }
    // The record of the last write(state).
    const TessnetMonitorSnapshot& record() const noexcept { return record_; }
    std::size_t capacity() const noexcept { return text_.capacity(); }

    // What a buffer kept for texts of `bytes` may hold: the size plus an eighth of room for
    // the next one to grow into.
    static constexpr std::size_t room_for(std::size_t bytes) noexcept { return bytes + bytes / 8; }

private:
    TessnetMonitorSnapshot record_;
    std::string text_;
};

}  // namespace tessnet_monitor::model
