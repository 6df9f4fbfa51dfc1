#include "tessnet_monitor/runtime/event_pump.hpp"

#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/wait_clock.hpp"
#include "diagnostics/tracing_log.hpp"
#include "platform/heap_trim.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/event_handler.hpp"
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"
#include "tessnet_monitor/runtime/projection_localization.hpp"

namespace tessnet_monitor::runtime {

namespace {

namespace event = tessnet::v2::event;
using vantor::async::RecvStatus;
// One stored wake-up: a channel of one slot, where several sends before a receive collapse
// into one value or one lag report, and either means "look again".
using Notify = vantor::async::BroadcastSender<bool>;
using Wakeups = vantor::async::BroadcastReceiver<bool>;
constexpr const char* kIngressLogTarget = "vantor_gcs::tessnet_monitor::runtime";
constexpr std::chrono::seconds kRefusalReportInterval{10};

boost::asio::awaitable<void> drain(model::SharedMonitorState state, std::shared_ptr<VisualMailbox> mailbox,
                                   Wakeups wakeups, OutwardSenders senders, Dispatch dispatch) {
    for (;;) {
        auto parked = mailbox->take();
        if (parked.empty()) {
            auto woke = co_await vantor::async::async_recv(wakeups, boost::asio::use_awaitable);
            if (woke.status == RecvStatus::closed || woke.status == RecvStatus::cancelled) {
                for (const auto& [key, e] : mailbox->take()) dispatch(*state, *e, senders);
                co_return;
            }
            continue;
        }
        for (const auto& [key, e] : parked) dispatch(*state, *e, senders);
    }
}

// One line per peer and interval for the samples and errors its share refused.
struct RefusalReport {
    std::shared_ptr<model::ArrivalLedger> arrivals;
    std::map<std::string, std::uint64_t> counted;
    std::chrono::steady_clock::time_point next_at{};

    void tick(std::chrono::steady_clock::time_point now) {
        if (!arrivals) return;
        for (const auto& [peer, n] : arrivals->take_refused()) counted[peer] += n;
        if (now < next_at || counted.empty()) return;
        for (const auto& [peer, n] : counted) {
            vantor::diagnostics::log_event(
                vantor::diagnostics::Level::warn, kIngressLogTarget,
                nlohmann::ordered_json{{"message", "peer exceeded its share of the event channel; events dropped"},
                                       {"event", "tessnet.ingress.share_exceeded"},
                                       {"peer_id", peer},
                                       {"dropped", n},
                                       {"interval_ms", kRefusalReportInterval.count()}});
        }
        counted.clear();
        next_at = now + kRefusalReportInterval;
    }
};

// Events taken at one wake-up at most: what else is queued when the ingress task wakes is
// taken without parking again (each park is a post, and usually another thread's wake-up),
// and observed under one lock; a due tick still runs between batches.
constexpr std::size_t kIngressBatch = 64;

boost::asio::awaitable<void> ingress(model::SharedMonitorState state, tessnet::v2::EventReceiver events,
                                     std::shared_ptr<VisualMailbox> mailbox, Notify notify, OutwardSenders senders,
                                     Dispatch dispatch, std::shared_ptr<model::ArrivalLedger> arrivals) {
    const vantor::async::WaitClock waits =
        model::with_monitor_state(*state, [](model::TessnetMonitorInner& inner) { return inner.clock.waits(); });
    auto next_tick = vantor::async::clock_now(waits);
    // Every wait until the next tick shares one timer: a wait that an event ends leaves it armed.
    const vantor::async::RecvDeadline tick_deadline(events, co_await boost::asio::this_coro::executor);
    RefusalReport refusals{arrivals, {}, {}};
    std::vector<SharedEvent> batch;
    batch.reserve(kIngressBatch);
    // A flood leaves the pages its events took with the allocator: once a tick passes without
    // a full batch after ticks with one, they go back to the system.
    bool full_batch_this_tick = false;
    bool flooded = false;
    // Observes the batch's events under one lock, then dispatches them in order.
    const auto run_batch = [&] {
        if (batch.empty()) return;
        if (arrivals) {
            for (const SharedEvent& e : batch) {
                if (auto peer = link_health::queued_peer(*e)) arrivals->taken(*peer);
            }
        }
        model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
            const std::uint64_t now_ms = inner.now_ms();
            for (const SharedEvent& e : batch) observe_ingress(inner, *e, now_ms);
        });
        for (SharedEvent& e : batch) {
            if (is_lossy_visual_event(*e)) {
                mailbox->park(std::move(e));
                notify.send(true);
            } else {
                dispatch(*state, *e, senders);
            }
        }
        batch.clear();
    };
    for (;;) {
        // A due tick runs before the next event, so a flood of events cannot starve it.
        if (vantor::async::clock_now(waits) >= next_tick) {
            projection_localization::expire_localization(*state, senders.telemetry);
            refusals.tick(next_tick);
            if (full_batch_this_tick) {
                flooded = true;
            } else if (flooded && vantor::platform::trim_heap_if_due()) {
                flooded = false;
            }
            full_batch_this_tick = false;
            next_tick += kIngressTick;
            continue;
        }
        auto r = co_await vantor::async::async_recv_until(events, waits, tick_deadline, next_tick,
                                                            boost::asio::use_awaitable);
        for (;;) {
            if (r.status == RecvStatus::closed || r.status == RecvStatus::cancelled) {
                run_batch();
                co_return;
            }
            if (r.status == RecvStatus::empty) break;
            if (r.status == RecvStatus::lagged) {
                run_batch();  // the events taken before the lag come first
                if (arrivals) arrivals->forget_queued(r.missed);
                model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
                    model::push_log(inner, "warn", "tessnet-ingress",
                                    "TessNet event receiver dropped " + std::to_string(r.missed) + " queued events");
                });
            } else {
                batch.push_back(std::move(*r.value));
                if (batch.size() >= kIngressBatch) {
                    full_batch_this_tick = true;
                    break;
                }
            }
            r = events.try_recv();
        }
        run_batch();
    }
}

}  // namespace

bool is_lossy_visual_event(const tessnet::v2::Event& e) {
    const auto* stream = std::get_if<event::Stream>(&e);
    if (stream == nullptr) return false;
    const auto& m = stream->message;
    return m.operation == 4 && m.type_ref.ns == "org.tessnet.visual" && m.type_ref.major == 1 &&
           m.type_ref.name == "Sample";
}

std::string visual_mailbox_key(const tessnet::v2::Event& e) {
    const auto* stream = std::get_if<event::Stream>(&e);
    if (stream == nullptr) return "visual";
    const auto& m = stream->message;
    // Only the stream uid is read here, on the ingress task; the drain task decodes the rest.
    if (auto uid = protocol::stream_sample_uid(m.payload)) return m.peer_id + ":" + *uid;
    return m.peer_id + ":" + std::to_string(m.message_id);
}

void VisualMailbox::park(SharedEvent e) {
    std::string key = visual_mailbox_key(*e);
    std::lock_guard lock(mutex_);
    parked_.insert_or_assign(std::move(key), std::move(e));
}

std::map<std::string, SharedEvent> VisualMailbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(parked_, {});
}

void observe_ingress(model::TessnetMonitorInner& inner, const tessnet::v2::Event& e, std::uint64_t now_ms) {
    const tessnet::v2::Message* m = tessnet::v2::message_of(e);
    if (m == nullptr || m->payload.empty()) return;
    const auto id = connection_id_for_message(inner, *m);
    if (!id) return;
    auto found = inner.connections.find(*id);
    if (found == inner.connections.end() || found->second.manual_disconnect) return;
    found->second.traffic.record_in(m->payload.size(), now_ms);
}

void spawn_event_pump(const model::SharedMonitorState& state, vantor::async::Executor& executor,
                      tessnet::v2::EventReceiver events, OutwardSenders senders, Dispatch dispatch,
                      std::shared_ptr<model::ArrivalLedger> arrivals) {
    if (!dispatch) dispatch = process_event;
    auto mailbox = std::make_shared<VisualMailbox>();
    auto [notify, wakeups] = vantor::async::broadcast<bool>(1);
    executor.spawn("tessnet-drain", drain(state, mailbox, std::move(wakeups), senders, dispatch));
    executor.spawn("tessnet-ingress",
                   ingress(state, std::move(events), mailbox, std::move(notify), std::move(senders), std::move(dispatch),
                           std::move(arrivals)));
}

}  // namespace tessnet_monitor::runtime
