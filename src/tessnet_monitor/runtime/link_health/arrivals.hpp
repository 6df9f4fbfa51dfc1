#pragma once

// The monitor's side of the arrival ledger: the runtime's event tap that feeds it on the
// library's threads, and the liveness pass that reads a link's own arrivals from it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet/v2/event.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::runtime::link_health {

// The liveness label of a control-plane message; none for streams, media and the events
// without a message.
std::optional<std::string_view> liveness_label(const tessnet::v2::Event& event);

// The peer whose queued share an event takes; none for the events that are always let
// through.
std::optional<std::string> queued_peer(const tessnet::v2::Event& event);

// Notes control-plane arrivals and refuses a peer's events beyond its share of their kind,
// or beyond the channel's part for that kind (model::ArrivalLedger).
tessnet::v2::EventTap arrival_tap(std::shared_ptr<model::ArrivalLedger> ledger);

// Under the monitor lock, at the start of each liveness pass: tracks the sessions of the
// live connections, answers an outstanding probe whose reply has arrived (its round trip
// measured to the arrival) and counts a VERIFYING or ACTIVE connection's arrivals as its
// latest inbound (its instant and its wall-clock mark, which the snapshot's inbound age
// reads), however long their events still wait on the channel.
void absorb_arrivals(model::TessnetMonitorInner& inner);

}  // namespace tessnet_monitor::runtime::link_health
