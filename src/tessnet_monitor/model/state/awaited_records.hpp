#pragma once

// Stand-ins for records that the state stores whole but whose homes are still being
// written. Each name below gives way to an include of its home once that lands; the state
// never looks inside them, so nothing else changes then.

namespace tessnet_monitor::model {
namespace awaited {

template <class Tag>
struct Awaited {
    bool operator==(const Awaited&) const = default;
};

}  // namespace awaited
}  // namespace tessnet_monitor::model
