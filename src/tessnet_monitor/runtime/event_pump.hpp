#pragma once

// Carries every protocol event into the monitor: the ingress task receives them in order
// (and ticks every 100 ms), the drain task dispatches visual samples from a mailbox that
// keeps only the newest per peer and stream, so a burst of samples never delays the
// control-plane events behind it. Both tasks end once the event channel closes (the
// runtime was dropped); the drain task dispatches what was still parked first.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "async/broadcast.hpp"
#include "async/executor.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace tessnet_monitor::runtime {

// A stream sample (operation 4) of type "org.tessnet.visual" 1.x "Sample".
bool is_lossy_visual_event(const tessnet::v2::Event& event);
// "visual" for other events; peer id ":" stream uid; peer id ":" message id when the
// sample does not decode.
std::string visual_mailbox_key(const tessnet::v2::Event& event);

using SharedEvent = vantor::async::SharedValue<tessnet::v2::Event>;

// The newest visual event per key, as the event channel shared it (never copied).
class VisualMailbox {
public:
    void park(SharedEvent event);
    std::map<std::string, SharedEvent> take();

private:
    std::mutex mutex_;
    std::map<std::string, SharedEvent> parked_;
};

// The inbound byte count of a message on its connection (none for an operator-disconnected
// one or an empty payload); the caller holds the lock.
void observe_ingress(model::TessnetMonitorInner& inner, const tessnet::v2::Event& event, std::uint64_t now_ms);

using Dispatch = std::function<void(model::MonitorState&, const tessnet::v2::Event&, const OutwardSenders&)>;

// Spawns the drain task, then the ingress task, on `executor` ("tessnet-drain",
// "tessnet-ingress"). `dispatch` is process_event unless a test watches the dispatches.
// With `arrivals` (the ledger the runtime's tap feeds), each taken sample or error gives its
// peer's share back, and the refusals are logged once per peer and 10 s.
void spawn_event_pump(const model::SharedMonitorState& state, vantor::async::Executor& executor,
                      tessnet::v2::EventReceiver events, OutwardSenders senders, Dispatch dispatch = {},
                      std::shared_ptr<model::ArrivalLedger> arrivals = {});

inline constexpr std::chrono::milliseconds kIngressTick{100};

}  // namespace tessnet_monitor::runtime
